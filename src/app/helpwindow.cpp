/*
 * Shows a help page in a top-level window that holds one text browser. showContents opens the
 * given file or, when it is missing or cannot be opened, the built-in resource page. It decodes
 * the bytes by the page's charset, records where the page came from, renders it and brings the
 * window to the front.
 */
#include "app/helpwindow.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

namespace kvelto {

const QString HelpWindow::BuiltInPage = QStringLiteral(":/help/Kvelto.html");

HelpWindow::HelpWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Kvelto - Справка"));
    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("HelpBrowser"));
    m_browser->setOpenExternalLinks(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    resize(640, 560);
}

void HelpWindow::showContents(const QString &helpFile)
{
    QString path = helpFile;
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        path = BuiltInPage;
        file.setFileName(path);
        file.open(QIODevice::ReadOnly);
    }
    const QByteArray bytes = file.readAll();
    // The page's own charset declaration decides; without one it is UTF-8.
    QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
    const QString text = decoder.isValid() ? decoder.decode(bytes) : QString::fromUtf8(bytes);

    m_source = path;
    // Relative links and images resolve against the folder of the page on show, whether that is
    // the help file or the resource.
    m_browser->setSearchPaths({QFileInfo(path).absolutePath()});
    // Text that does not look like markup is shown as it stands rather than parsed as HTML.
    if (Qt::mightBeRichText(text))
        m_browser->setHtml(text);
    else
        m_browser->setPlainText(text);
    show();
    raise();
    activateWindow();
}

} // namespace kvelto
