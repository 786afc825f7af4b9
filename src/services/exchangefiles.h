#pragma once
// What the product and control-tape exchange files share: the options of
// section "Импорт/Экспорт", the program's own 1251 <-> 866 conversion, the
// CSV line with its value escapes, and the five mapping files.

#include "core/messages.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace kvelto {

class IniFile;
class OperationHost;

// The messages of the file layers shown through an operation's host.
class HostSink : public MessageSink {
public:
    explicit HostSink(OperationHost &host) : m_host(host) {}
    MessageAnswer show(const Message &m) override;

private:
    OperationHost &m_host;
};

// Lines of a text file: split at LF with a CR before it dropped; text after
// the last line end is a line only when not empty.
std::vector<QByteArrayView> textLines(QByteArrayView bytes);

// File formats in the order of the dialogs' filters (index + 1).
enum class ExchangeFormat { Csv = 0, Kvt = 1, Dbf = 2 };
// The format named by a file's extension (".csv", ".kvt", ".dbf", any case).
std::optional<ExchangeFormat> formatOfPath(const QString &path);
// `path` with the format's extension appended unless it ends with it.
QString withExtension(const QString &path, ExchangeFormat format);

struct ExchangeOptions {
    char separator = ';';
    bool mark = false;
    bool dos866 = false; // "CodePage" other than "Win1251"
    bool skip = true;
    bool replace = false;
    bool notNull = false;
};
ExchangeOptions readExchangeOptions(const IniFile &ini);
// The separator byte of a "Separator" text ("Tab" is the tab character);
// ';' for anything unknown.
char separatorOf(const QString &text);

// Texts of exchange files in code page 1251, or in 866 where the options ask
// for it: the Cyrillic letters and Ё/ё both ways, other characters as 866
// has them ('?' where it lacks them).
void appendEncoded(QStringView text, bool to866, QByteArray &out);
QString decodeText(QByteArrayView bytes, bool from866);

// ---- CSV lines ----
// A value that would not survive the line is escaped with DLE (0x10), the
// way record lines do it: DLE -> DLE DLE, CR -> DLE 'r', LF -> DLE 'n'; with
// quote marks a quote followed by the separator -> DLE 'q'; without them the
// separator -> DLE 's'. Other values are written as they are, so files
// without such values are what earlier versions wrote and read.
class CsvLineWriter {
public:
    CsvLineWriter(char separator, bool mark) : m_sep(separator), m_mark(mark) {}
    // Appends one value with its quote marks and the separator after it.
    void append(QStringView value, bool to866, QByteArray &line);
    // Ends the line: the last separator removed, CR LF appended.
    void finish(QByteArray &line) const;

private:
    char m_sep;
    bool m_mark;
    QString m_scratch;
};

// Splits one line (without its line end) into its columns as the import
// reads them: at every quote-separator-quote (with `mark`, whose first and
// last characters are then removed) or at every separator; an empty
// remainder after the last separator gives no column. Escapes are undone.
std::vector<QByteArray> splitCsvLine(QByteArrayView line, char separator, bool mark);
// The same without copies: `columns` view `line`, or `scratch` for the
// columns that held escapes; both are reused from call to call.
void splitCsvLine(QByteArrayView line, char separator, bool mark, std::vector<QByteArrayView> &columns,
                  std::vector<QByteArray> &scratch);

// ---- Mapping files ----
enum class MappingKind { TxtImp, TxtExp, KLExp, DbfImp, DbfExp };
QString mappingFileName(MappingKind kind); // "TxtImp.ini", ...
QStringList mappingFieldNames(MappingKind kind);

struct MappingRecord {
    int Number = 0;
    QString Name;       // TxtImp, TxtExp, KLExp: the caption
    QString DestName;   // DbfImp: the caption; DbfExp: the DBF field
    QString SourceName; // DbfImp: the DBF field; DbfExp: the caption
    char FieldType = 'C';
    int FieldLen = 34;
    int FieldPrec = 0;
    // The caption of the record, whichever field holds it.
    const QString &caption(MappingKind kind) const;
};

// The records of a mapping file in file order, empty when the file is missing
// or empty. Gaps are filled as the settings dialog fills them; a DBF export
// record is checked (its type "N", "L", "C" or the Cyrillic "С", any other
// type read as "C"; name cut to 8 characters; length 1..254, "L" always 1;
// decimals below the length; no name twice). A file that cannot be read or
// a record that fails the check gives nothing and a message through `sink`
// naming the file and the line.
std::optional<std::vector<MappingRecord>> loadMapping(const QString &path, MappingKind kind, MessageSink *sink);
// Writes the records (an empty list deletes the file). False with a message
// through `sink` when the file cannot be written.
bool saveMapping(const QString &path, MappingKind kind, const std::vector<MappingRecord> &records, MessageSink *sink);
// Parses mapping text (the record lines of a file) for tests and the fuzz
// target; `error` names the line at fault.
std::optional<std::vector<MappingRecord>> parseMapping(QByteArrayView bytes, MappingKind kind, QString *error);

} // namespace kvelto
