/*
 * Connects the device functions to the main window through a hot-key table model, two polling
 * windows and the menu handlers that call DeviceFunctions. DeviceFunctionsUi owns one
 * DeviceFunctions, and the barcode and weight windows hold it by reference. The hot-key model asks
 * the session for the active kind at each edit. Each polling window drives a 1 ms single-shot
 * timer that re-arms itself after every read. Reads therefore never overlap, and they stop once
 * the window hides.
 */
#include "app/devicefunctionsui.h"

#include "services/baseoperations.h"
#include "services/basesession.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace kvelto {

// ---------------------------------------------------------------------------
// HotKeyModel

HotKeyModel::HotKeyModel(std::function<int()> kind, QObject *parent) : QAbstractTableModel(parent), m_kind(std::move(kind)) {}

// Replaces all rows through a model reset; the trailing empty row follows the new rows.
void HotKeyModel::setRows(std::vector<HotKeyRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Reports one row more than is stored, because the last row is the empty one where new entries are
// typed.
int HotKeyModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()) + 1; }

int HotKeyModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 2; }

QVariant HotKeyModel::data(const QModelIndex &index, int role) const
{
    // The trailing row has no stored record, so its cells show empty.
    if (!index.isValid() || index.row() >= int(m_rows.size()) || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const HotKeyRow &r = m_rows[size_t(index.row())];
    return index.column() == 0 ? r.KeyNum : r.TovNum;
}

QVariant HotKeyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? QStringLiteral("Номер клавиши") : QStringLiteral("Номер товара");
}

bool HotKeyModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    const int row = index.row();
    // Editing the trailing row first appends an empty record, so that row indexes a stored entry
    // and a fresh trailing row appears below it. For example, with 2 stored rows, row 2 is edited,
    // m_rows grows to 3, and rowCount becomes 4.
    if (row == int(m_rows.size())) {
        beginInsertRows({}, row + 1, row + 1); // a new trailing empty row
        m_rows.push_back({});
        endInsertRows();
    }
    HotKeyRow &r = m_rows[size_t(row)];
    bool ok = false;
    // The text is trimmed and then parsed as an integer. For example, " 12 " gives 12, while "12a"
    // fails and stores 0.
    const int v = value.toString().trimmed().toInt(&ok);
    (index.column() == 0 ? r.KeyNum : r.TovNum) = ok ? v : 0; // an empty or foreign value: 0
    // The row check of the active kind runs after the value is stored. Both cells of the row are
    // then reported as changed.
    checkHotKeyRow(m_kind(), r);
    emit dataChanged(this->index(row, 0), this->index(row, 1));
    return true;
}

Qt::ItemFlags HotKeyModel::flags(const QModelIndex &index) const
{
    // Every cell is editable, including those of the trailing empty row.
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

// ---------------------------------------------------------------------------
// BarCodeWindow

BarCodeWindow::BarCodeWindow(DeviceFunctions &functions, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_functions(functions), m_code(new QLabel(this)), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("BarCodeForm"));
    setWindowTitle(QStringLiteral("Ввод штриховых кодов"));
    setModal(false);
    m_code->setObjectName(QStringLiteral("BarCodeLabel"));
    QFont big = m_code->font();
    big.setPointSize(big.pointSize() * 2);
    m_code->setFont(big);
    auto *remember = new QPushButton(QStringLiteral("Запомнить штрих-код"), this);
    remember->setObjectName(QStringLiteral("RememberButton"));
    auto *finish = new QPushButton(QStringLiteral("Завершить ввод штрих-кодов"), this);
    finish->setObjectName(QStringLiteral("FinishButton"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Текущий штриховой код:"), this));
    layout->addWidget(m_code);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(remember);
    buttons->addWidget(finish);
    layout->addLayout(buttons);

    // A single shot with a 1 ms interval. poll re-arms the timer only after a read returns, so the
    // next read always waits for the previous one.
    m_timer->setSingleShot(true);
    m_timer->setInterval(1);
    connect(m_timer, &QTimer::timeout, this, &BarCodeWindow::poll);
    // The signal carries the code exactly as shown, which is empty when no code has been read.
    connect(remember, &QPushButton::clicked, this, [this] { emit this->remember(m_code->text()); });
    connect(finish, &QPushButton::clicked, this, &BarCodeWindow::finish);
}

QString BarCodeWindow::shownCode() const { return m_code->text(); }

void BarCodeWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_timer->start();
}

void BarCodeWindow::poll()
{
    // When there is no code, the label is cleared instead of keeping the previous one.
    m_code->setText(m_functions.readBarCode().value_or(QString()));
    // Polling stops once the window is hidden or the capture has ended.
    if (isVisible() && m_functions.capturing())
        m_timer->start();
}

void BarCodeWindow::finish()
{
    // The timer is stopped before the capture ends, so no pending poll reads after
    // endBarCodeCapture.
    m_timer->stop();
    m_functions.endBarCodeCapture();
    hide();
}

// ---------------------------------------------------------------------------
// WeightWindow

WeightWindow::WeightWindow(DeviceFunctions &functions, QWidget *parent)
    : QDialog(parent), m_functions(functions), m_display(new QLabel(QStringLiteral("0.000"), this)), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("WeightForm"));
    setWindowTitle(QStringLiteral("Текущий вес"));
    m_display->setObjectName(QStringLiteral("WeightLabel"));
    m_display->setAlignment(Qt::AlignCenter);
    QFont big = m_display->font();
    big.setPointSize(48);
    big.setBold(true);
    m_display->setFont(big);
    auto *close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("CloseButton"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_display);
    layout->addWidget(close, 0, Qt::AlignCenter);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    m_timer->setSingleShot(true);
    m_timer->setInterval(1);
    connect(m_timer, &QTimer::timeout, this, &WeightWindow::poll);
}

QString WeightWindow::shownWeight() const { return m_display->text(); }

void WeightWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_timer->start();
}

void WeightWindow::hideEvent(QHideEvent *event)
{
    // Stopping the timer here covers every way of hiding, including closing by the window frame.
    m_timer->stop();
    QDialog::hideEvent(event);
}

void WeightWindow::poll()
{
    // A failed read leaves the last weight on screen. A reading is shown with three decimals, e.g.
    // 1.5 becomes "1.500".
    if (const auto kg = m_functions.readCurrentWeight())
        m_display->setText(QString::number(*kg, 'f', 3));
    // The timer is re-armed only while the window is visible.
    if (isVisible())
        m_timer->start();
}

// ---------------------------------------------------------------------------
// DeviceFunctionsUi

DeviceFunctionsUi::DeviceFunctionsUi(BaseOperations &ops, OperationHost &host,
                                     std::function<void(const QString &)> rememberCode, QWidget *window)
    : QObject(window), m_ops(ops), m_functions(std::make_unique<DeviceFunctions>(ops, host)), m_window(window)
{
    // The kind is looked up at each edit, so a change of the active base takes effect without
    // rebuilding the model.
    m_hotKeys = new HotKeyModel([this] { return m_ops.session().activeKind(); }, this);
    m_tab = new QWidget(window);
    m_grid = new QTableView(m_tab);
    m_grid->setObjectName(QStringLiteral("HotKeyDBGrid"));
    m_grid->setModel(m_hotKeys);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    auto *layout = new QVBoxLayout(m_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);

    // The barcode window is parented to the main window, is created hidden, and lives on between
    // captures.
    m_barCode = new BarCodeWindow(*m_functions, window);
    // An empty callback makes the remember button do nothing.
    connect(m_barCode, &BarCodeWindow::remember, this, [rememberCode](const QString &code) {
        if (rememberCode)
            rememberCode(code);
    });
}

DeviceFunctionsUi::~DeviceFunctionsUi() = default;

void DeviceFunctionsUi::WriteKeybParamMMClick() { m_functions->WriteKeybParamMMClick(m_hotKeys->rows()); }

void DeviceFunctionsUi::ReadKeybParamMMClick()
{
    std::vector<HotKeyRow> rows;
    // The grid is replaced only when the read returns 0; otherwise the rows already shown stay.
    if (m_functions->ReadKeybParamMMClick(rows) == 0)
        m_hotKeys->setRows(std::move(rows));
}

void DeviceFunctionsUi::ReadBarCodeButtonClick()
{
    // The window opens only when the capture has started, which is signalled by 0.
    if (m_functions->beginBarCodeCapture() != 0)
        return;
    m_barCode->show();
    m_barCode->raise();
}

void DeviceFunctionsUi::ReadCurrentWeightMMClick()
{
    // A new weight window is built on the stack each time. exec blocks until it closes, and the
    // window is destroyed on return.
    WeightWindow window(*m_functions, m_window);
    window.exec();
}

void DeviceFunctionsUi::LockBaseMMClick() { m_functions->LockBaseMMClick(); }

void DeviceFunctionsUi::UnlockBaseMMClick() { m_functions->UnlockBaseMMClick(); }

} // namespace kvelto
