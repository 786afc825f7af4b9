#pragma once
// Tabulo, the viewer of dBASE tables: "Просмотр DBF файлов". One table at a
// time in an editable grid (each edit is written to the file at once),
// packed on request, extended by generated test records; texts shown as
// stored ("ANSI") or translated from the table's own code page ("ASCII").
// The folder of the last table opened is kept in "App.ini", section
// "Общие", key "Work directory".

#include "core/dbf.h"
#include "core/ini.h"

#include <QAbstractTableModel>
#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QTableView;

namespace tabulo {

// The open table as the grid shows it.
class DbfModel : public QAbstractTableModel {
    Q_OBJECT
public:
    void setTable(kvelto::DbfTable *table, std::function<bool()> save);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    void reset();

private:
    kvelto::DbfTable *m_table = nullptr;
    std::function<bool()> m_save;
};

class TabuloWindow : public QMainWindow {
    Q_OBJECT
public:
    // `programFolder`: where "App.ini" lives unless that folder cannot be
    // written (then the user's config folder).
    explicit TabuloWindow(const QString &programFolder, QWidget *parent = nullptr);
    ~TabuloWindow() override;

    static QString baseCaption() { return QStringLiteral("Просмотр DBF файлов"); }

    // The start with a file name on the command line.
    void openArgument(const QString &path);
    // "Open": the dialog, then the table chosen.
    void OpenButtonClick();
    void CloseButtonClick();
    void PackButtonClick();
    void GenerateButtonClick();
    // "ANSI" or "ASCII".
    void setCodePage(const QString &text);

    bool isOpen() const { return m_table.has_value(); }
    const QString &tableName() const { return m_path; }
    QTableView *grid() const { return m_grid; }
    QLabel *countPanel() const { return m_count; }
    QComboBox *codePageBox() const { return m_codePage; }
    QString iniPath() const { return m_ini->path(); }
    QString workDirectory() const;

    // What the window asks; replaced by the tests.
    std::function<QString(const QString &startFolder)> chooseFile;
    std::function<QString()> askCount; // the text of "Кол-во записей"
    std::function<void(const QString &caption, const QString &text)> showError;
    std::function<void(const QString &text)> showInfo;

private:
    bool openTable(const QString &path);
    void closeTable();
    bool save();
    void showCount();
    void postPendingEdit();
    void applyCodePage();

    std::unique_ptr<kvelto::IniFile> m_ini;
    std::optional<kvelto::DbfTable> m_table;
    uint8_t m_fileCodePage = 0;
    QString m_path;
    DbfModel m_model;
    QTableView *m_grid;
    QComboBox *m_codePage;
    QLabel *m_count;
};

// "Кол-во записей": one edit field KolEdit, "0" at first.
QString askRecordCount(QWidget *parent);

} // namespace tabulo
