/*
 * Routes the main window's import, export and control-tape save actions to a ProductExchange and a
 * TapeExport that this object owns, both built over the form's session and the form. Each handler
 * first calls ready(), which refuses while the form's operations are busy and otherwise posts the
 * pending edit. Tape saves also pass the form's matching table. Both exchange objects ask for file
 * names through one shared lambda, which uses chooseFile when it is set and the Qt file dialog
 * otherwise.
 */
#include "app/exchangecommands.h"

#include "app/mainwindow.h"

#include <QAction>
#include <QFileDialog>

namespace kvelto {

ExchangeCommands::ExchangeCommands(TMainForm *form)
    : QObject(form), m_form(form),
      m_products(std::make_unique<ProductExchange>(form->session(), *form)),
      m_tape(std::make_unique<TapeExport>(form->session(), *form))
{
    setObjectName(QStringLiteral("ExchangeCommands"));
    // The product exchange gets a pointer to the form's own operation state, not a copy of it.
    m_products->state = &form->operations().state();
    // chooseFile is checked on each call, not when the lambda is built, so a test can assign it
    // after construction and both exchange objects will use it.
    const auto choose = [this](bool save, const QString &filter, int &index) {
        return chooseFile ? chooseFile(save, filter, index) : showFileDialog(save, filter, index);
    };
    m_products->chooseFile = choose;
    m_tape->chooseFile = choose;
    // The menu item and the toolbar button map to the same handler for both import and export.
    const std::pair<const char *, void (ExchangeCommands::*)()> commands[] = {
        {"ImportMM", &ExchangeCommands::ImportMMClick},       {"ImportButton", &ExchangeCommands::ImportMMClick},
        {"ExportMM", &ExchangeCommands::ExportMMClick},       {"ExportButton", &ExchangeCommands::ExportMMClick},
        {"SaveKLInfoMM", &ExchangeCommands::SaveBlockKLMMClick}, {"SaveKLMM", &ExchangeCommands::SaveKLMMClick},
        {"SaveFreeSumMM", &ExchangeCommands::SaveFreeSumMMClick},
    };
    // An action the form does not have is skipped silently.
    for (const auto &[name, handler] : commands)
        if (QAction *a = form->findChild<QAction *>(QLatin1String(name)))
            connect(a, &QAction::triggered, this, handler);
}

ExchangeCommands::~ExchangeCommands() = default;

// A command runs only when nothing is busy, and the pending edit is posted before it.
bool ExchangeCommands::ready()
{
    if (m_form->operations().busy())
        return false;
    m_form->postPendingEdit();
    return true;
}

void ExchangeCommands::ImportMMClick()
{
    if (ready())
        m_products->ImportMMClick();
}

void ExchangeCommands::ExportMMClick()
{
    if (ready())
        m_products->ExportMMClick();
}

void ExchangeCommands::SaveBlockKLMMClick()
{
    if (ready())
        m_tape->SaveBlockKLMMClick(*m_form->klInfoTable());
}

void ExchangeCommands::SaveKLMMClick()
{
    if (ready())
        m_tape->SaveKLMMClick(*m_form->klTable());
}

void ExchangeCommands::SaveFreeSumMMClick()
{
    if (ready())
        m_tape->SaveFreeSumMMClick(*m_form->freeSumTable());
}

QStringList ExchangeCommands::nameFilters(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList names;
    // Keeps only the description of each pair: "Text|*.txt|All|*.*|" splits into five parts, and i
    // = 0 and i = 2 give "Text" and "All"; at i = 4 the test 5 < 5 fails, dropping the trailing
    // empty part.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        names << parts[i];
    return names;
}

QString ExchangeCommands::showFileDialog(bool save, const QString &filter, int &filterIndex)
{
    QFileDialog dialog(m_form);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QStringList names = nameFilters(filter);
    dialog.setNameFilters(names);
    // An index of 0 or past the list leaves the dialog's own initial filter.
    if (filterIndex >= 1 && filterIndex <= names.size())
        dialog.selectNameFilter(names[filterIndex - 1]);
    // On cancel, filterIndex is left unchanged and an empty string is returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    // A chosen filter not in the list gives -1 + 1 = 0, which is raised to 1.
    filterIndex = int(names.indexOf(dialog.selectedNameFilter())) + 1;
    if (filterIndex < 1)
        filterIndex = 1;
    return dialog.selectedFiles().constFirst();
}

} // namespace kvelto
