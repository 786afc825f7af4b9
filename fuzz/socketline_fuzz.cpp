// Arbitrary bytes as everything the emulator program sends on a socket
// line: the greeting, then symbol records split across receives however the
// socket splits them. The line opens exactly when the greeting is right, and
// then delivers the byte of every whole record at its own rate, in order,
// counting the records at another rate as framing errors.

#include "exchange/clock.h"
#include "exchange/socketline.h"
#include "fuzzsupport.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kvelto;
using kvelto::fuzz::check;

namespace {

constexpr int kBaud = 9600;

struct Listener {
    QString path = fuzz::scratchFolder("socketline_fuzz") + QStringLiteral("/line.sock");
    int fd = -1;
    Listener()
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
            std::abort();
    }
};

// Sends `bytes` to the one client that connects, in pieces of the sizes the
// first byte picks, then closes.
void serve(int listenFd, std::vector<uint8_t> bytes, size_t piece)
{
    const int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd < 0)
        return;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        if (::send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != ssize_t(n))
            break;
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    static Listener listener;
    const size_t piece = 1 + data[0] % 13;
    const std::vector<uint8_t> stream(data + 1, data + size);
    std::thread server(serve, listener.fd, stream, piece);

    SocketLine line(listener.path, QStringLiteral("COM1"), kBaud, RealClock::instance());
    LineTimeouts t;
    t.readTotalMs = 20;
    t.readPerByteMs = 0;
    line.setTimeouts(t);
    const bool greeted = stream.size() >= kGreeting.size() && std::equal(kGreeting.begin(), kGreeting.end(), stream.begin());
    const bool opened = line.open();
    check(opened == greeted, "the line opens exactly on the greeting");
    // Everything is sent (inputs fit the socket's buffer) before it is read,
    // so that no read waits on the sender.
    server.join();

    if (opened) {
        // What the records say, decoded one by one.
        std::vector<uint8_t> want;
        int framing = 0;
        for (size_t at = kGreeting.size(); at + kSymbolRecordSize <= stream.size(); at += kSymbolRecordSize) {
            SymbolRecord r;
            if (!decodeSymbolRecord(std::span<const uint8_t, kSymbolRecordSize>(stream.data() + at, kSymbolRecordSize), r)
                || r.purge)
                continue;
            if (r.baud == kBaud)
                want.push_back(r.byte);
            else
                ++framing;
        }
        std::vector<uint8_t> got;
        uint8_t buf[64];
        for (;;) {
            const int n = line.read(buf);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        check(got == want, "the bytes of the records at the line's rate, in order");
        check(line.framingErrors() == framing, "records at another rate are framing errors");
        line.close();
    }
    return 0;
}
