#pragma once
// The exchange-file commands of the main window: "Загрузить из файла" and
// "Сохранить в файл" (menu and toolbar) and the three control-tape saves of
// the "Файл" menu, with the open and save dialogs they show.

#include "services/importexport.h"
#include "services/klexport.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

namespace kvelto {

class TMainForm;

class ExchangeCommands : public QObject {
    Q_OBJECT
public:
    // Connects the form's actions "ImportMM", "ExportMM", "ImportButton",
    // "ExportButton", "SaveKLInfoMM", "SaveKLMM" and "SaveFreeSumMM".
    explicit ExchangeCommands(TMainForm *form);
    ~ExchangeCommands() override;

    void ImportMMClick();
    void ExportMMClick();
    void SaveBlockKLMMClick();
    void SaveKLMMClick();
    void SaveFreeSumMMClick();

    ProductExchange &products() { return *m_products; }
    TapeExport &tape() { return *m_tape; }
    // The file dialog; tests replace it. `filter` is a list of
    // "description|pattern|" pairs, `filterIndex` 1-based.
    std::function<QString(bool save, const QString &filter, int &filterIndex)> chooseFile;

    // The dialog's name filters from a "description|pattern|" list.
    static QStringList nameFilters(const QString &filter);

private:
    bool ready();
    QString showFileDialog(bool save, const QString &filter, int &filterIndex);

    TMainForm *m_form;
    std::unique_ptr<ProductExchange> m_products;
    std::unique_ptr<TapeExport> m_tape;
};

} // namespace kvelto
