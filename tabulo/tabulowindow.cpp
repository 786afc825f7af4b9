/*
 * A dBASE table viewer window. DbfModel shows the window's single open DbfTable in a QTableView,
 * writes each cell edit through setCell and then calls the save callback the window gave it,
 * putting back a copy of the table when saving fails. The window owns the table in an optional and
 * the model only points into it, so closeTable detaches the model before the table is destroyed,
 * and openTable hands over the new pointer after loading. The code page read from the file is kept
 * apart from the one used for display, and save writes a copy carrying the file's own page. Pack,
 * Generate and Ctrl+Delete change the table in memory, save it and reset the model.
 */
#include "tabulo/tabulowindow.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryFile>
#include <QToolBar>
#include <QVBoxLayout>

using kvelto::DbfTable;

namespace tabulo {

namespace {

const QString kSection = QStringLiteral("Общие");
const QString kWorkDir = QStringLiteral("Work directory");
constexpr uint8_t kCp1251 = uint8_t(kvelto::DbfCodePage::Cp1251);

// "App.ini" in the program folder, or in the user's config folder when the
// program folder cannot be written.
QString iniLocation(const QString &programFolder)
{
    // If the temporary file can be created, the program folder is writable; the probe is removed
    // again when it goes out of scope.
    QTemporaryFile probe(programFolder + QStringLiteral("/.tabulo-probe-XXXXXX"));
    if (probe.open())
        return programFolder + QStringLiteral("/App.ini");
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Tabulo");
    // The folder is created so that the ini file can be written there.
    QDir().mkpath(config);
    return config + QStringLiteral("/App.ini");
}

bool setCell(DbfTable &t, int r, int f, const QString &text)
{
    const kvelto::DbfField &field = t.field(f);
    const QString v = text.trimmed();
    // For any non-character field a blank entry clears the value through setNull instead of
    // failing the parse; a 'C' field keeps what was typed.
    if (v.isEmpty() && field.type != 'C') {
        t.setNull(r, f);
        return true;
    }
    switch (field.type) {
    case 'N': {
        bool ok = false;
        // A comma is taken as the decimal sign: "12,5" becomes 12.5. A false from setNumber also
        // rejects the edit.
        const double d = QString(v).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        return ok && t.setNumber(r, f, d);
    }
    case 'L': {
        const QString u = v.toUpper();
        // Case is ignored: "t", "y" and "true" give true; "yes" is rejected.
        if (u == QLatin1String("T") || u == QLatin1String("Y") || u == QLatin1String("TRUE"))
            return t.setLogical(r, f, true);
        if (u == QLatin1String("F") || u == QLatin1String("N") || u == QLatin1String("FALSE"))
            return t.setLogical(r, f, false);
        return false;
    }
    case 'D': {
        // Day, month and year with points is tried first, then eight digits as year, month and
        // day; if neither parses, the edit is rejected.
        QDate d = QDate::fromString(v, QStringLiteral("dd.MM.yyyy"));
        if (!d.isValid())
            d = QDate::fromString(v, QStringLiteral("yyyyMMdd"));
        return d.isValid() && t.setDate(r, f, d);
    }
    default:
        // 'C' and any other type get the untrimmed text.
        return t.setText(r, f, text);
    }
}

} // namespace

// ---------------------------------------------------------------------------

void DbfModel::setTable(DbfTable *table, std::function<bool()> save)
{
    beginResetModel();
    m_table = table;
    m_save = std::move(save);
    endResetModel();
}

void DbfModel::reset()
{
    beginResetModel();
    endResetModel();
}

int DbfModel::rowCount(const QModelIndex &parent) const
{
    // A child index or no table gives zero rows, so the grid is empty after closeTable.
    return parent.isValid() || !m_table ? 0 : m_table->recordCount();
}

int DbfModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_table ? 0 : m_table->fieldCount();
}

QVariant DbfModel::data(const QModelIndex &index, int role) const
{
    if (!m_table || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const kvelto::DbfField &f = m_table->field(index.column());
    // Dates are shown as dd.MM.yyyy also for editing, a form setCell reads back; an invalid date
    // shows as empty.
    if (f.type == 'D') {
        const QDate d = m_table->date(index.row(), index.column());
        return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString();
    }
    return m_table->text(index.row(), index.column());
}

QVariant DbfModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!m_table || role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return m_table->field(section).name;
    // Vertical header: "*" for a record marked deleted, else its 1-based number, e.g. "3" for the
    // third record.
    return m_table->isDeleted(section) ? QStringLiteral("*") : QString::number(section + 1);
}

Qt::ItemFlags DbfModel::flags(const QModelIndex &index) const
{
    // Cells are editable even with no table; setData then refuses the edit.
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

bool DbfModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!m_table || role != Qt::EditRole)
        return false;
    // The whole table is copied so a failed save can be undone; a setCell failure returns before
    // anything is saved.
    DbfTable before = *m_table;
    if (!setCell(*m_table, index.row(), index.column(), value.toString()))
        return false;
    if (m_save && !m_save()) {
        *m_table = std::move(before); // the file keeps what it had, and so does the grid
        return false;
    }
    // Emitted only for an edit that was saved.
    emit dataChanged(index, index);
    return true;
}

// ---------------------------------------------------------------------------

TabuloWindow::TabuloWindow(const QString &programFolder, QWidget *parent)
    : QMainWindow(parent), m_ini(std::make_unique<kvelto::IniFile>(iniLocation(programFolder)))
{
    setWindowTitle(baseCaption());
    resize(800, 500);

    QMenu *file = menuBar()->addMenu(QStringLiteral("Файл"));
    file->addAction(QStringLiteral("Открыть"), this, &TabuloWindow::OpenButtonClick);
    file->addAction(QStringLiteral("Выход"), this, &QWidget::close);

    QToolBar *bar = addToolBar(QStringLiteral("Tools"));
    bar->addAction(QStringLiteral("Open"), this, &TabuloWindow::OpenButtonClick);
    bar->addAction(QStringLiteral("Close"), this, &TabuloWindow::CloseButtonClick);
    bar->addAction(QStringLiteral("Pack"), this, &TabuloWindow::PackButtonClick);
    m_codePage = new QComboBox(bar);
    m_codePage->addItems({QStringLiteral("ANSI"), QStringLiteral("ASCII")});
    bar->addWidget(m_codePage);
    bar->addAction(QStringLiteral("Generate"), this, &TabuloWindow::GenerateButtonClick);
    // Connected after the items are added, so filling the box does not call setCodePage during
    // construction.
    connect(m_codePage, &QComboBox::currentTextChanged, this, &TabuloWindow::setCodePage);

    m_grid = new QTableView(this);
    m_grid->setModel(&m_model);
    setCentralWidget(m_grid);
    auto *del = new QAction(m_grid);
    del->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    // Ctrl+Delete toggles the deletion mark of the current record, writes the file and resets the
    // model, so the vertical header shows or drops its "*".
    connect(del, &QAction::triggered, this, [this] {
        const int r = m_grid->currentIndex().row();
        if (!m_table || r < 0)
            return;
        m_table->setDeleted(r, !m_table->isDeleted(r));
        save();
        m_model.reset();
    });
    m_grid->addAction(del);

    m_count = new QLabel(this);
    m_count->setFixedWidth(50);
    statusBar()->addWidget(m_count);

    // Dialogs by default; tests replace these members.
    chooseFile = [this](const QString &start) {
        return QFileDialog::getOpenFileName(this, QString(), start, QStringLiteral("Таблицы DBF (*.dbf)"));
    };
    askCount = [this] { return askRecordCount(this); };
    showError = [this](const QString &caption, const QString &text) { QMessageBox::critical(this, caption, text); };
    showInfo = [this](const QString &text) { QMessageBox::information(this, baseCaption(), text); };
}

TabuloWindow::~TabuloWindow() = default;

QString TabuloWindow::workDirectory() const
{
    // With no stored value, the folder holding App.ini is used.
    return m_ini->readString(kSection, kWorkDir, QFileInfo(m_ini->path()).absolutePath());
}

bool TabuloWindow::openTable(const QString &path)
{
    // Closing first means a failed load leaves no table open and an empty model.
    closeTable();
    std::optional<DbfTable> t = DbfTable::load(path);
    if (!t)
        return false;
    m_table = std::move(t);
    // The file's language driver is kept before applyCodePage overwrites it on the table in
    // memory; save writes it back into the file.
    m_fileCodePage = m_table->languageDriver();
    m_path = path;
    applyCodePage();
    m_model.setTable(&*m_table, [this] { return save(); });
    showCount();
    return true;
}

void TabuloWindow::closeTable()
{
    // A pending edit is committed while the model still points at the table; then the model is
    // detached before the table is destroyed.
    postPendingEdit();
    m_model.setTable(nullptr, {});
    m_table.reset();
    m_path.clear();
    m_count->clear();
}

bool TabuloWindow::save()
{
    if (!m_table)
        return false;
    // The file is written from a copy carrying m_fileCodePage, so showing "ANSI" (as code page
    // 1251) never changes the driver stored in the file, while m_table keeps the display page.
    DbfTable out = *m_table;
    out.setLanguageDriver(m_fileCodePage);
    QString why;
    if (!out.save(m_path, &why)) {
        showError(QStringLiteral("Ошибка"), why);
        return false;
    }
    return true;
}

void TabuloWindow::showCount() { m_count->setText(m_table ? QString::number(m_table->recordCount()) : QString()); }

void TabuloWindow::postPendingEdit()
{
    // commitData is a protected slot of QAbstractItemView, so it is reached by name through the
    // meta-object system.
    if (QWidget *editor = m_grid->indexWidget(m_grid->currentIndex()))
        QMetaObject::invokeMethod(m_grid, "commitData", Q_ARG(QWidget *, editor));
}

// "ANSI": the bytes shown as they are (as code page 1251); "ASCII": the
// table's own code page translated.
void TabuloWindow::applyCodePage()
{
    if (!m_table)
        return;
    m_table->setLanguageDriver(m_codePage->currentText() == QLatin1String("ANSI") ? kCp1251 : m_fileCodePage);
}

void TabuloWindow::setCodePage(const QString &text)
{
    // A call with text other than the box's sets the box, whose signal calls this again with
    // matching text, so the reload runs once.
    if (m_codePage->currentText() != text) {
        m_codePage->setCurrentText(text); // comes back here through the signal
        return;
    }
    if (!m_table)
        return;
    postPendingEdit();
    // The path is copied because openTable clears m_path through closeTable before it loads; the
    // reload lets applyCodePage set the new page, and edits are already on disk.
    const QString path = m_path;
    if (!openTable(path))
        showError(QStringLiteral("Ошибка"), QStringLiteral("Ошибка при открытии файла ") + path);
}

void TabuloWindow::openArgument(const QString &path)
{
    closeTable();
    // The work directory is recorded before the open, so it is kept even when the table fails to
    // open.
    m_ini->writeString(kSection, kWorkDir, QFileInfo(path).absolutePath());
    if (!openTable(path)) {
        showError(QStringLiteral("Ошибка"), QStringLiteral("Ошибка при открытии файла ") + path);
        return;
    }
    setWindowTitle(baseCaption() + QStringLiteral(" - ") + path);
}

void TabuloWindow::OpenButtonClick()
{
    closeTable();
    const QString path = chooseFile(workDirectory());
    if (path.isEmpty())
        return;
    if (!QFileInfo::exists(path)) {
        showInfo(QStringLiteral("Файл не найден"));
        return;
    }
    m_ini->writeString(kSection, kWorkDir, QFileInfo(path).absolutePath());
    if (!openTable(path)) {
        showError(QStringLiteral("Ошибка"), QStringLiteral("Ошибка при открытии файла ") + path);
        return;
    }
    // The caption keeps naming the table actually open.
    setWindowTitle(baseCaption() + QStringLiteral(" - ") + path);
}

void TabuloWindow::CloseButtonClick()
{
    closeTable();
    setWindowTitle(baseCaption());
}

void TabuloWindow::PackButtonClick()
{
    if (!m_table)
        return;
    postPendingEdit();
    // After the pack is saved, a failed save returns memory to the unpacked table, which the file
    // still holds.
    DbfTable before = *m_table;
    m_table->pack();
    if (!save()) {
        *m_table = std::move(before);
        return;
    }
    m_model.reset();
    showCount();
}

void TabuloWindow::GenerateButtonClick()
{
    if (!m_table)
        return;
    postPendingEdit();
    bool ok = false;
    const QString text = askCount();
    // Text such as "abc" or "-3" is refused; "0" appends nothing, but the table is still saved.
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < 0) {
        showError(QStringLiteral("Ошибка"), QStringLiteral("\"%1\" не является целым числом").arg(text));
        return;
    }
    DbfTable before = *m_table;
    auto field = [this](const char *name) { return m_table->fieldIndex(QString::fromLatin1(name)); };
    auto put = [this](int r, int f, double v) {
        if (f >= 0)
            m_table->setNumber(r, f, v) || m_table->setText(r, f, QString::number(v));
    };
    for (int k = 1; k <= n; ++k) {
        const int r = m_table->appendRecord();
        for (int f = 0; f < m_table->fieldCount(); ++f) {
            // Each new record gets a random integer 0..99 in 'N' fields and the same as text in
            // 'C' fields; other types stay as appended.
            const int random = int(QRandomGenerator::global()->bounded(100));
            if (m_table->field(f).type == 'N')
                m_table->setInteger(r, f, random);
            else if (m_table->field(f).type == 'C')
                m_table->setText(r, f, QString::number(random));
        }
        // Named fields are then overwritten; put tries setNumber, falls back to setText with the
        // number, and skips a missing field (-1). Record k=3 gets NUM, CODE and PRICE 3, NAME
        // "Product 3", SECTION 1 and GROUP 0.
        put(r, field("NUM"), k);
        put(r, field("CODE"), k);
        if (const int f = field("NAME"); f >= 0)
            m_table->setText(r, f, QStringLiteral("Product %1").arg(k));
        put(r, field("PRICE"), k);
        put(r, field("SECTION"), 1);
        put(r, field("GROUP"), 0);
    }
    // The model is reset even after a failed save, since the table was restored to its earlier
    // state.
    if (!save())
        *m_table = std::move(before);
    m_model.reset();
    showCount();
}

QString askRecordCount(QWidget *parent)
{
    QDialog d(parent);
    d.setWindowTitle(QStringLiteral("Кол-во записей"));
    auto *edit = new QLineEdit(QStringLiteral("0"), &d);
    edit->setObjectName(QStringLiteral("KolEdit"));
    auto *layout = new QVBoxLayout(&d);
    layout->addWidget(edit);
    QObject::connect(edit, &QLineEdit::returnPressed, &d, &QDialog::accept);
    // The result of exec is ignored: the text is returned however the dialog closes; Return
    // accepts it.
    d.exec();
    return edit->text();
}

} // namespace tabulo
