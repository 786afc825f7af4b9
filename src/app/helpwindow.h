#pragma once
// The help window: the operator's help file "Kvelto.hlp" of the work folder
// (HTML, or plain text) when it exists, else the help page built into the
// program.

#include <QString>
#include <QWidget>

class QTextBrowser;

namespace kvelto {

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget *parent = nullptr);

    // Shows the contents of `helpFile`, or the built-in page when that file
    // does not exist or cannot be read.
    void showContents(const QString &helpFile);
    // Where the page on show came from: the help file's path or the resource.
    const QString &source() const { return m_source; }

    static const QString BuiltInPage; // ":/help/Kvelto.html"

private:
    QTextBrowser *m_browser;
    QString m_source;
};

} // namespace kvelto
