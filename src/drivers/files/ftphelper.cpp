/*
 * Carries out download, upload and delete by building one libcurl easy handle per call in run(): a
 * URL with host, port and folder, a quote list that changes to "/" (and for delete sends DELE),
 * and a debug callback that records the last command verb and final reply code in a Conversation.
 * perform drives the transfer through a multi handle so the time-out measures inactivity rather
 * than total time. On failure, the step the last command belongs to and its reply code choose the
 * message in failureText. Faults found before connecting or in the local file come back with code
 * -1 through localFault. Downloads write through QSaveFile so the local file is replaced only on
 * commit.
 */
#include "drivers/files/ftphelper.h"

#include "core/codepage.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>

namespace kvelto::files {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Joins the two lines of the messages that have a second, advisory line.
const QString kCrLf = QStringLiteral("\r\n");

// The operation changes the message only for uploads and for reply 550, and decides whether the
// path goes in the URL or in a DELE command.
enum class Operation { Download, Upload, Delete };
// The steps of one call, each with its own messages.
enum class Step { Login, Root, Operation };

// What the control connection showed: the last command sent (its verb) and
// the reply to it, and when anything last moved.
struct Conversation {
    // Upper-cased verb of the last command other than QUIT; empty until the first command is sent.
    QByteArray command;
    // Last final reply code seen for that command; 0 until one arrives.
    int reply = 0;
    // True while QUIT is in flight, so its reply does not overwrite the reply of the command that
    // mattered.
    bool loggingOut = false;
    // Touched by every debug event and read by perform to measure idleness.
    SteadyClock::time_point activity = SteadyClock::now();
};

// The step a verb belongs to. Before the first command the greeting is part
// of logging in; libcurl asks for the working folder (PWD) right after
// logging in, before the change to "/".
Step stepOf(const QByteArray &verb)
{
    // An empty verb means no command was sent yet, so a silent or refused greeting counts as a
    // login failure; "PASS" gives Login, "CWD" gives Root, "RETR" or "DELE" gives Operation.
    if (verb.isEmpty() || verb == "USER" || verb == "PASS" || verb == "ACCT" || verb == "AUTH"
        || verb == "PBSZ" || verb == "PROT")
        return Step::Login;
    if (verb == "PWD" || verb == "CWD")
        return Step::Root;
    return Step::Operation;
}

// Reply code of a final reply line ("250 Done"), or -1.
int replyCode(QByteArrayView line)
{
    // Needs three leading digits: "250 Done" gives 250, "250" alone gives 250, "abc" gives -1.
    if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '\r' && line[3] != '\n')
        return -1; // "230-" opens a reply of several lines
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// Called by libcurl for every verbose event, data included, which is why any movement on either
// connection refreshes the activity time; it always returns 0.
int onDebug(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    auto &talk = *static_cast<Conversation *>(user);
    talk.activity = SteadyClock::now();
    const QByteArrayView bytes(data, qsizetype(size));
    // An outgoing command line: the verb is taken up to the first space, CR or LF and upper-cased,
    // so "PASS secret\r\n" keeps only "PASS".
    if (type == CURLINFO_HEADER_OUT) {
        // A command line; only its verb is kept (PASS carries the password).
        qsizetype end = 0;
        while (end < bytes.size() && bytes[end] != ' ' && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        const QByteArray verb = bytes.first(end).toByteArray().toUpper();
        // Logging out ends the call whatever came before; its reply tells nothing.
        talk.loggingOut = verb == "QUIT";
        // A new command resets the reply to 0 so an older reply is never blamed on it.
        if (!talk.loggingOut) {
            talk.command = verb;
            talk.reply = 0;
        }
    } else if (type == CURLINFO_HEADER_IN && !talk.loggingOut) {
        qsizetype start = 0;
        while (start < bytes.size()) {
            qsizetype end = bytes.indexOf('\n', start);
            if (end < 0)
                end = bytes.size();
            const int code = replyCode(bytes.sliced(start, end - start));
            if (code >= 0)
                talk.reply = code;
            start = end + 1;
        }
    }
    return 0;
}

// The file is not owned; received counts every byte offered, including a chunk that was refused.
struct Download {
    QSaveFile *file;
    qint64 maxBytes;
    qint64 received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
};

// Returning less than size * count makes libcurl abort the transfer. The size check comes before
// the write, so the file never holds more than maxBytes: with maxBytes 100 and two chunks of 60,
// the second makes received 120 and is refused, leaving 60 bytes that download then discards.
size_t onData(char *data, size_t size, size_t count, void *user)
{
    auto &d = *static_cast<Download *>(user);
    const qint64 n = qint64(size * count);
    d.received += n;
    if (d.received > d.maxBytes) {
        d.tooLarge = true;
        return 0;
    }
    if (d.file->write(data, n) != n) {
        d.writeFailed = true;
        return 0;
    }
    return size_t(n);
}

// A read of 0 bytes at the end of the file ends the upload; a read error returns
// CURL_READFUNC_ABORT, which surfaces as CURLE_ABORTED_BY_CALLBACK and is checked in upload.
size_t onRead(char *buffer, size_t size, size_t count, void *user)
{
    const qint64 n = static_cast<QFile *>(user)->read(buffer, qint64(size * count));
    return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
}

void initOnce()
{
    static std::once_flag once;
    // curl_global_init must not run twice or race with other threads; the once flag runs it once
    // per process.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString hostForUrl(const QString &host)
{
    // An IPv6 address such as "::1" becomes "[::1]" so its colons are not read as the port
    // separator.
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

// A host name or an address: letters, digits and the separators they use.
bool plausibleHost(const QString &host)
{
    // 253 characters is the longest host name allowed.
    if (host.isEmpty() || host.size() > 253)
        return false;
    // A colon marks an IPv6 address: then ':' and '%' (zone) are allowed and '_' is not, so
    // "fe80::1%eth0" passes and "a b" fails.
    const bool v6 = host.contains(QLatin1Char(':'));
    return std::all_of(host.begin(), host.end(), [v6](QChar c) {
        const char16_t u = c.unicode();
        const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        return alnum || u == '.' || u == '-' || (!v6 && u == '_') || (v6 && (u == ':' || u == '%'));
    });
}

QString failureText(Operation op, Step step, int code, const QString &path)
{
    const QString c = QString::number(code);
    switch (step) {
    case Step::Login:
        // At the login step code 0 means no reply at all, so the server or port is blamed; 530
        // means the credentials were refused.
        if (code == 0)
            return QStringLiteral("Нет соединения с FTP-сервером.") + kCrLf + QStringLiteral("Проверьте имя сервера и порт.");
        if (code == 530)
            return QStringLiteral("Ошибка при авторизации на FTP-сервере.") + kCrLf
                   + QStringLiteral("Неверное имя пользователя или пароль.");
        return QStringLiteral("Ошибка ") + c + QStringLiteral(" при авторизации на FTP-сервере.");
    case Step::Root:
        if (code == 0)
            return QStringLiteral("FTP-сервер не отвечает");
        return QStringLiteral("Ошибка ") + c + QStringLiteral(" при переходе в корневой каталог FTP-сервера");
    case Step::Operation:
        break;
    }
    // For the operation itself an upload gets the same text for every code, and 550 on a download
    // or delete names the missing file.
    if (code == 0)
        return QStringLiteral("FTP сервер не отвечает");
    if (op == Operation::Upload)
        return QStringLiteral("Ошибка на FTP сервере - ") + c;
    if (code == 550)
        return QStringLiteral("Файл \"") + path + QStringLiteral("\" отсутствует на FTP-сервере");
    return QStringLiteral("Ошибка ") + c + QStringLiteral(" на FTP сервере");
}

FtpResult localFault(const QString &message)
{
    // Code -1 marks a fault found before connecting or in the local file.
    return {false, -1, message};
}

// Runs the transfer set up on `easy`; the time-out counts from the last
// moment anything moved on either connection.
CURLcode perform(CURL *easy, Conversation &talk, int timeoutMs)
{
    CURLM *multi = curl_multi_init();
    if (multi == nullptr)
        return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi, easy);
    // Reset here so time spent setting up the handle does not count as idle.
    talk.activity = SteadyClock::now();
    const auto limit = std::chrono::milliseconds(timeoutMs);
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        // With no transfer left running, the result of its CURLMSG_DONE message is the call's
        // result.
        if (running == 0) {
            int left = 0;
            while (CURLMsg *msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE)
                    result = msg->data.result;
            break;
        }
        // Idle time runs from the last debug event, not from the start of the call.
        const auto idle = SteadyClock::now() - talk.activity;
        if (idle >= limit) {
            result = CURLE_OPERATION_TIMEDOUT;
            // Zeroing the reply makes failureText report that the server did not answer.
            talk.reply = 0; // nothing answered the last command in time
            break;
        }
        // With a 5000 ms limit and 4980 ms idle the wait is 20 ms; with 1000 ms idle it is clamped
        // to 50 ms, so idleness is rechecked at least every 50 ms and never sooner than 1 ms.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(limit - idle).count();
        curl_multi_poll(multi, nullptr, 0, int(std::clamp<long long>(wait, 1, 50)), nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    return result;
}

struct EasyHandle {
    CURL *handle = curl_easy_init();
    curl_slist *quote = nullptr;
    ~EasyHandle()
    {
        curl_slist_free_all(quote);
        if (handle)
            curl_easy_cleanup(handle);
    }
};

// One call: connect, log in, change to "/", then the operation `op` on the
// target's path, then log out.
FtpResult run(Operation op, const FtpTarget &target, int timeoutMs, const std::function<void(CURL *)> &setUp,
              const std::function<FtpResult(CURLcode)> &localOutcome = {})
{
    // Checked here as well so remove(), which has no check of its own, is also refused before
    // connecting.
    const QString fault = ftpTargetFault(target);
    if (!fault.isEmpty())
        return localFault(fault);
    initOnce();
    EasyHandle easy;
    if (easy.handle == nullptr)
        return localFault(QStringLiteral("Нет соединения с FTP-сервером."));
    CURL *e = easy.handle;

    // A delete points the URL at the root and names the file only in DELE; download and upload put
    // the path in the URL.
    const QString folder = op == Operation::Delete ? QString() : target.path;
    const QByteArray url = "ftp://" + hostForUrl(target.host).toLatin1() + ':' + QByteArray::number(target.port) + '/'
                           + QUrl::toPercentEncoding(folder, "/");
    const QByteArray user = codepage::toCp1251(target.user);
    const QByteArray password = codepage::toCp1251(target.password);
    // Quote commands run after logging in and before the transfer: "CWD /" always, then DELE for a
    // delete.
    easy.quote = curl_slist_append(easy.quote, "CWD /");
    if (op == Operation::Delete) {
        const QByteArray dele = "DELE " + codepage::toCp1251(target.path);
        easy.quote = curl_slist_append(easy.quote, dele.constData());
    }

    Conversation talk;
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(e, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(e, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L); // log out at the end of every call
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(timeoutMs));
    // Whole seconds, rounded up and at least 1: 2500 ms gives 3 s, 0 ms gives 1 s.
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(std::max(1, (timeoutMs + 999) / 1000)));
    curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD)); // the path as given, after "/"
    curl_easy_setopt(e, CURLOPT_QUOTE, easy.quote);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L); // feeds onDebug; nothing is printed
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, &talk);
    if (op == Operation::Delete)
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    // Runs last so the caller's options are added after the common ones.
    setUp(e);

    const CURLcode result = perform(e, talk, timeoutMs);
    // A local fault takes precedence over the transfer result; a default FtpResult has code 0, not
    // -1, and means no local fault.
    if (localOutcome) {
        FtpResult local = localOutcome(result);
        if (local.code == -1)
            return local;
    }
    if (result == CURLE_OK)
        return {true, talk.reply, {}};
    const int code = talk.reply;
    // The failed step is the one the last command belongs to, with its last reply.
    return {false, code, failureText(op, stepOf(talk.command), code, target.path)};
}

} // namespace

void setFtpAddress(FtpTarget &target, const QString &address)
{
    // "[::1]:2121" gives host "::1" and port 2121, "[::1]" gives port 21, "host:21x" gives port
    // -1, and "fe80::1" (several colons, no brackets) is taken whole as the host with port 21.
    const QString a = address.trimmed();
    QString host = a;
    QString port;
    if (a.startsWith(QLatin1Char('['))) {
        const qsizetype close = a.indexOf(QLatin1Char(']'));
        host = close < 0 ? a.mid(1) : a.mid(1, close - 1);
        const QString rest = close < 0 ? QString() : a.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':')))
            port = rest.mid(1);
        else if (!rest.isEmpty())
            port = rest;
    } else if (a.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = a.indexOf(QLatin1Char(':'));
        host = a.left(colon);
        port = a.mid(colon + 1);
    }
    target.host = host;
    // A null port string means no port was written, so the default 21 is used.
    if (port.isNull()) {
        target.port = 21;
        return;
    }
    bool ok = false;
    const int n = port.toInt(&ok);
    target.port = ok && n >= 1 && n <= 65535 ? n : -1;
}

QString ftpTargetFault(const FtpTarget &t)
{
    if (t.user.isEmpty())
        return QStringLiteral("В пути к файлу не указано имя пользователя ftp-сервера");
    if (t.password.isEmpty())
        return QStringLiteral("В пути к файлу не указан пароль пользователя ftp-сервера");
    if (!plausibleHost(t.host))
        return QStringLiteral("В пути к файлу не указан адрес ftp-сервера");
    if (t.port < 1 || t.port > 65535)
        return QStringLiteral("В пути к файлу не верно указан порт ftp-сервера");
    // A path ending in '/' names no file, and CR, LF or NUL would break the command line sent to
    // the server.
    if (t.path.isEmpty() || t.path.endsWith(QLatin1Char('/')) || t.path.contains(QLatin1Char('\r'))
        || t.path.contains(QLatin1Char('\n')) || t.path.contains(QChar(0)))
        return QStringLiteral("В пути к файлу не указано имя файла на ftp-сервере");
    return {};
}

FtpResult TFtpHelper::download(const FtpTarget &target, const QString &localFile, int timeoutMs, qint64 maxBytes)
{
    // Checked before the local file is opened, so a bad target leaves the local file untouched.
    const QString fault = ftpTargetFault(target);
    if (!fault.isEmpty())
        return localFault(fault);
    const QString cannotCreate = QStringLiteral("Не удается создать временный файл:") + kCrLf + localFile;
    // Writes go to a temporary file; cancelWriting keeps the old file and commit replaces it.
    QSaveFile file(localFile);
    if (!file.open(QIODevice::WriteOnly))
        return localFault(cannotCreate);
    Download d{&file, maxBytes};
    const FtpResult r = run(
        Operation::Download, target, timeoutMs,
        [&d](CURL *e) {
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onData);
            curl_easy_setopt(e, CURLOPT_WRITEDATA, &d);
            // Lets libcurl refuse a file whose announced size is too large; onData covers servers
            // that announce no size.
            curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(d.maxBytes));
        },
        [&](CURLcode result) -> FtpResult {
            if (d.writeFailed)
                return localFault(cannotCreate);
            // Both kinds of oversize give the same message, with code -1.
            if (d.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
                return localFault(QStringLiteral("Файл \"") + target.path
                                  + QStringLiteral("\" на FTP-сервере слишком велик"));
            return {};
        });
    if (!r.ok) {
        file.cancelWriting();
        return r;
    }
    if (!file.commit())
        return localFault(cannotCreate);
    return r;
}

FtpResult TFtpHelper::upload(const QString &localFile, const FtpTarget &target, int timeoutMs)
{
    const QString fault = ftpTargetFault(target);
    if (!fault.isEmpty())
        return localFault(fault);
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        return localFault(QStringLiteral("Не удается открыть файл ") + localFile);
    return run(
        Operation::Upload, target, timeoutMs,
        [&file](CURL *e) {
            curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
            curl_easy_setopt(e, CURLOPT_READDATA, &file);
            // The announced size is the local file's size when it was opened.
            curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(file.size()));
        },
        [&](CURLcode result) -> FtpResult {
            // A read failure of the local file is reported as a local fault with code -1 rather
            // than as a server error.
            if (result == CURLE_ABORTED_BY_CALLBACK || file.error() != QFileDevice::NoError)
                return localFault(QStringLiteral("Не удается открыть файл ") + localFile);
            return {};
        });
}

FtpResult TFtpHelper::remove(const FtpTarget &target, int timeoutMs)
{
    // Needs no extra options; run queues the DELE itself.
    return run(Operation::Delete, target, timeoutMs, [](CURL *) {});
}

} // namespace kvelto::files
