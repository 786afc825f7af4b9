/*
 * Implements a four-page settings dialog whose controls mirror keys of an IniFile: exec loads
 * every control from the file through FormActivate, and OK writes the controls back. Plain check
 * boxes are registered through addCheck in m_checks together with their key, so loading and
 * writing walk one list; every other control is read and written one by one. m_loading stays set
 * while FormActivate fills the controls, so the page-change and label-kind handlers ignore the
 * changes it causes. The log page shows an empty cover until a password is checked. When set, the
 * askPassword, askUnpackTarget, editBarcodeTemplate and runFilesForm hooks stand in for the
 * built-in dialogs.
 */
#include "app/settingsdialog.h"

#include "app/filesform.h"
#include "app/mappingeditor.h"
#include "core/ini.h"
#include "core/messages.h"
#include "services/importexport.h"
#include "services/klexport.h"
#include "services/logpassword.h"
#include "services/operationlog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedLayout>
#include <QTabBar>
#include <QTableWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kvelto {

// The dialog's window title.
const QString TNastrForm::Caption = QStringLiteral("Настройка программы");
// Shown when the user ticks the mirror box.
const QString TNastrForm::MirrorsNotice = QStringLiteral(
    "Для вступления данной установки в силу необходимо\r\nперезапустить программу. При этом в каталоге <Base> \r\n"
    "рабочей директории программы будут созданы файлы зеркал баз.");
// RestartNotice is shown whenever OK changes the CE setting; CeNotice is shown before it only when
// CE is switched on.
const QString TNastrForm::RestartNotice = QStringLiteral("Установка вступит в силу после перезапуска прграммы.");
const QString TNastrForm::CeNotice = QStringLiteral(
    "Для работы с Kvelto CE необходима установка на ПК программы \r\n\"Microsoft Active Sync\" и настройка связи с "
    "мобильным устройством.");

namespace {

const QString CeCaption = QStringLiteral("Работа с Kvelto CE");
// The maximum length of both password boxes; a typed password is also cut to it before being
// checked.
constexpr int PasswordLength = 12;

// The separators offered, in this order, with the text each stores.
struct SeparatorChoice { const char *shown; const char *stored; };
// Shown and stored texts are the same for every entry. The stored text rides on the combo item's
// data, which FormActivate searches and writeKeys writes.
constexpr SeparatorChoice Separators[] = {
    {";", ";"}, {":", ":"}, {"|", "|"}, {"/", "/"}, {"\\", "\\"}, {"Tab", "Tab"}, {",", ","},
};

// The mapping pages: caption, file kind.
struct MappingPage { const char *caption; MappingKind kind; };
// One mapping editor per entry, kept at the same index in m_mappings. The KLExp page gets the tape
// captions, and the other pages get the product captions.
constexpr MappingPage MappingPages[] = {
    {"DBF импорта", MappingKind::DbfImp},
    {"DBF экспорта", MappingKind::DbfExp},
    {"CSV импорта", MappingKind::TxtImp},
    {"CSV экспорта", MappingKind::TxtExp},
    {"CSV экспорта кл", MappingKind::KLExp},
};

// The label scale's text lines, in the order of their boxes.
constexpr cfg::StringKey ScaleTextKeys[] = {cfg::Rekl1, cfg::Rekl2, cfg::NotWrite1, cfg::NotWrite2};

// The label kinds in combo order; a kind's position here also picks its picture and its letter.
const QStringList LabelKinds = {QStringLiteral("Вид A"), QStringLiteral("Вид B"), QStringLiteral("Вид C"),
                                QStringLiteral("Вид D")};

// The lengths offered for a kind, in steps of 10 up to 90. The first kind starts at 40 (six
// values), the fourth has none, and any other text starts at 30 (seven values).
QStringList labelLengths(const QString &kind)
{
    const int first = kind == LabelKinds[0] ? 40 : kind == LabelKinds[3] ? 0 : 30;
    QStringList out;
    if (first)
        for (int len = first; len <= 90; len += 10)
            out << QString::number(len);
    return out;
}

// Twelve entries: kind 0, which is not printed, then kinds 1 to 11.
QStringList barcodeKinds()
{
    QStringList out{QStringLiteral("Вид 0 (не печатается)")};
    for (int i = 1; i <= 11; ++i)
        out << QStringLiteral("Вид %1").arg(i);
    return out;
}

// The password entry of the log page: a masked box of up to 12 characters.
std::optional<QString> askPasswordDialog(QWidget *parent)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Ввод пароля"));
    auto *box = new QLineEdit(&dialog);
    box->setEchoMode(QLineEdit::Password);
    box->setMaxLength(PasswordLength);
    auto *buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(box);
    layout->addWidget(buttons);
    // Cancel or closing the dialog gives no value, so the caller can tell that apart from an empty
    // password.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return box->text();
}

// A save dialog for the unpacked log. It returns an empty string when cancelled, and ".txt" is
// added to a name given without a suffix.
QString fileTarget(QWidget *parent)
{
    QFileDialog dialog(parent, QStringLiteral("Сохранить как ..."));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("Текстовые файлы (*.txt)"), QStringLiteral("Все файлы (*.*)")});
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

} // namespace

QPixmap labelKindPicture(const QString &kind)
{
    // A sketch of the label: its outline and the printed lines each kind
    // carries (A: name, price, mass, cost, barcode; B, C: fewer; D: barcode
    // strip only).
    const int index = std::max(0, int(LabelKinds.indexOf(kind)));
    constexpr int lines[] = {5, 4, 3, 1};
    QPixmap picture(120, 80);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.drawRect(2, 2, 115, 75);
    for (int i = 0; i < lines[index]; ++i)
        p.drawLine(10, 12 + i * 12, i % 2 ? 70 : 105, 12 + i * 12);
    // A barcode strip with a bar every 3 px, each odd x 3 px shorter, drawn for every kind.
    for (int x = 10; x < 105; x += 3)
        p.drawLine(x, 66, x, 72 - (x % 2) * 3);
    // The kind's letter, 'A' plus its index.
    p.drawText(QRect(80, 40, 35, 20), Qt::AlignCenter, QString(QChar(u'A' + index)));
    return picture;
}

// Builds all four pages once; their controls are filled only later, by exec. ceModeInForce is the
// CE mode in force, which OK compares with the CE box.
TNastrForm::TNastrForm(IniFile &ini, const WorkFolder &folder, bool ceModeInForce, MessageSink &sink,
                       QWidget *parent)
    : QDialog(parent), m_ini(ini), m_folder(folder), m_ceModeInForce(ceModeInForce), m_sink(sink)
{
    setObjectName(QStringLiteral("NastrForm"));
    setWindowTitle(Caption);
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("NastrPageControl"));
    m_pages->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { width: 110px; }"));
    m_pages->addTab(buildGeneralPage(), QStringLiteral("Общие"));
    m_pages->addTab(buildExchangePage(), QStringLiteral("Импорт/Экспорт"));
    m_pages->addTab(buildLogPage(), QStringLiteral("Log-файл"));
    m_pages->addTab(buildScalePage(), QStringLiteral("Весы ЛМ-30"));
    // The page-change handler is what asks for the log password.
    connect(m_pages, &QTabWidget::currentChanged, this, &TNastrForm::NastrPageControlChange);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkButton"));
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("CancelButton"));
    // OK is wired to clicked rather than to accepted, so OkButtonClick decides whether the dialog
    // closes.
    connect(ok, &QPushButton::clicked, this, &TNastrForm::OkButtonClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &TNastrForm::CancelButtonClick);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pages, 1);
    layout->addWidget(buttons);
}

TNastrForm::~TNastrForm() = default;

// Creates a check box named after its key and registers the pair, so that FormActivate and
// writeKeys load and store it with no further code.
QCheckBox *TNastrForm::addCheck(QWidget *parent, const char *text, const cfg::BoolKey &key)
{
    auto *box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(QString::fromUtf8(key.key));
    m_checks.push_back({box, key});
    return box;
}

QWidget *TNastrForm::buildGeneralPage()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->addWidget(addCheck(page, "При запуске сворачивать окно программы в иконку", cfg::TrayIcon));

    auto *confirm = new QGroupBox(QStringLiteral(" Подтверждать операции "), page);
    auto *grid = new QGridLayout(confirm);
    const std::pair<const char *, cfg::BoolKey> confirmations[] = {
        {"чтения базы", cfg::ConfirmRdB},
        {"записи базы", cfg::ConfirmWrB},
        {"чтения учета", cfg::ConfirmRdU},
        {"сброса учета", cfg::ConfirmClU},
        {"чтения свободных сумм", cfg::ConfirmFreeSum},
        {"сброса свободных сумм", cfg::ConfirmClFreeSum},
        {"чтения информации о блоках КЛ", cfg::ConfirmRdKLI},
        {"чтения контрольной ленты", cfg::ConfirmRdKL},
        {"сброса информации о блоках КЛ", cfg::ConfirmClKL},
        {"очистки таблицы базы товаров", cfg::ConfirmClT},
    };
    int i = 0;
    for (const auto &[text, key] : confirmations) {
        // Row i % 5 and column i / 5 lay the ten boxes out in two columns of five.
        grid->addWidget(addCheck(confirm, text, key), i % 5, i / 5);
        ++i;
    }
    column->addWidget(confirm);

    auto *view = new QGroupBox(QStringLiteral(" Вид "), page);
    auto *viewLayout = new QVBoxLayout(view);
    viewLayout->addWidget(addCheck(view, "Выравнивать размеры полей по ширине таблиц", cfg::AutoWidth));
    column->addWidget(view);

    // The mirror and CE boxes stay out of m_checks. The mirror box needs its notice, and the CE
    // box loads from the mode in force rather than from the file.
    m_mirrors = new QCheckBox(QStringLiteral("Вести зеркала баз в файлах"), page);
    m_mirrors->setObjectName(QString::fromUtf8(cfg::MirrorFiles.key));
    // clicked fires only on user action, so the setChecked in FormActivate shows no notice.
    connect(m_mirrors, &QCheckBox::clicked, this, &TNastrForm::MirrorsCheckBoxClick);
    column->addWidget(m_mirrors);
    m_ce = new QCheckBox(QStringLiteral("Работа с Kvelto CE"), page);
    m_ce->setObjectName(QString::fromUtf8(cfg::KveltoCE.key));
    column->addWidget(m_ce);

    auto *terminal = new QGroupBox(QStringLiteral(" Терминал ZT-01 "), page);
    auto *termLayout = new QHBoxLayout(terminal);
    m_cardMode = new QCheckBox(QStringLiteral("Работать с SM-картой терминала"), terminal);
    m_cardMode->setObjectName(QString::fromUtf8(cfg::PosZT01CardMode.key));
    m_cardDir = new QLineEdit(terminal);
    m_cardDir->setObjectName(QString::fromUtf8(cfg::PosZT01CardDir.key));
    auto *browseDir = new QToolButton(terminal);
    browseDir->setText(QStringLiteral("..."));
    connect(m_cardMode, &QCheckBox::toggled, this, &TNastrForm::PosVT01DirCBClick);
    connect(browseDir, &QToolButton::clicked, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, QString(), m_cardDir->text());
        if (!dir.isEmpty())
            m_cardDir->setText(dir);
    });
    // The browse button is enabled and disabled by each toggle of the card box; the directory box
    // is handled by PosVT01DirCBClick.
    connect(m_cardMode, &QCheckBox::toggled, browseDir, &QWidget::setEnabled);
    termLayout->addWidget(m_cardMode);
    termLayout->addWidget(m_cardDir, 1);
    termLayout->addWidget(browseDir);
    column->addWidget(terminal);

    column->addWidget(addCheck(page, "При чтении базы товаров рассчитывать контрольный разряд штрих-кода EAN13",
                               cfg::CalcCrcEan13));

    column->addWidget(new QLabel(QStringLiteral("Шаблон печатной формы штрих-этикеток:"), page));
    auto *templateRow = new QHBoxLayout;
    m_barcodeRep = new QLineEdit(page);
    m_barcodeRep->setObjectName(QString::fromUtf8(cfg::BarcodeRep.key));
    auto *browseTemplate = new QToolButton(page);
    browseTemplate->setText(QStringLiteral("..."));
    connect(browseTemplate, &QToolButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QString(), m_barcodeRep->text(),
                                                          QStringLiteral("Шаблоны отчетов (*.frf)"));
        if (!file.isEmpty())
            m_barcodeRep->setText(file);
    });
    auto *editTemplate = new QToolButton(page);
    editTemplate->setObjectName(QStringLiteral("BarcodeRepEditButton"));
    editTemplate->setText(QStringLiteral("***"));
    editTemplate->setToolTip(QStringLiteral("Редактировать шаблон"));
    connect(editTemplate, &QToolButton::clicked, this, &TNastrForm::BarcodeRepEditButtonClick);
    templateRow->addWidget(m_barcodeRep, 1);
    templateRow->addWidget(browseTemplate);
    templateRow->addWidget(editTemplate);
    column->addLayout(templateRow);
    column->addStretch();
    return page;
}

QWidget *TNastrForm::buildExchangePage()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    auto *form = new QFormLayout;
    m_separator = new QComboBox(page);
    m_separator->setObjectName(QString::fromUtf8(cfg::Separator.key));
    for (const SeparatorChoice &s : Separators)
        m_separator->addItem(QString::fromUtf8(s.shown), QString::fromUtf8(s.stored));
    form->addRow(QStringLiteral("Разделитель между полями"), m_separator);
    m_codePage = new QComboBox(page);
    m_codePage->setObjectName(QString::fromUtf8(cfg::CodePage.key));
    m_codePage->addItems({QStringLiteral("Win1251"), QStringLiteral("Dos866")});
    form->addRow(QStringLiteral("Кодовая страница"), m_codePage);
    column->addLayout(form);
    column->addWidget(addCheck(page, "значения в кавычках (для CSV)", cfg::Mark));

    // Skip and replace are radio buttons with the same parent and so exclude each other; OK writes
    // both keys.
    m_skip = new QRadioButton(QStringLiteral("При импорте пропускать записи с некор-\nректными значениями параметров"), page);
    m_skip->setObjectName(QString::fromUtf8(cfg::Skip.key));
    m_replace = new QRadioButton(QStringLiteral("При импорте заменять по умолчанию\nнекорректные значения параметров"), page);
    m_replace->setObjectName(QString::fromUtf8(cfg::Replace.key));
    column->addWidget(m_skip);
    column->addWidget(m_replace);
    column->addWidget(
        addCheck(page, "Экспортировать только товары с товаро-\nучетом отличным от нуля", cfg::NotNull));
    auto *files = new QPushButton(QStringLiteral("Файлы"), page);
    files->setObjectName(QStringLiteral("FilesButton"));
    connect(files, &QPushButton::clicked, this, &TNastrForm::FilesButtonClick);
    column->addWidget(files, 0, Qt::AlignLeft);

    column->addWidget(new QLabel(QStringLiteral("Настройка файлов:"), page));
    auto *mappings = new QTabWidget(page);
    mappings->setObjectName(QStringLiteral("MappingPageControl"));
    for (size_t i = 0; i < std::size(MappingPages); ++i) {
        const MappingKind kind = MappingPages[i].kind;
        // Each editor also gets the message sink for its own messages.
        m_mappings[i] = new TMappingEditor(kind, kind == MappingKind::KLExp ? tapeCaptions() : productCaptions(),
                                           m_sink, mappings);
        mappings->addTab(m_mappings[i], QString::fromUtf8(MappingPages[i].caption));
    }
    column->addWidget(mappings, 1);
    return page;
}

QWidget *TNastrForm::buildLogPage()
{
    auto *page = new QWidget;
    // The stack holds an empty cover and the real panel; setLogPanelVisible switches between them
    // through this page's layout.
    auto *stack = new QStackedLayout(page);
    m_logCover = new QWidget(page);
    m_logPanel = new QWidget(page);
    m_logPanel->setObjectName(QStringLiteral("LogPanel"));
    stack->addWidget(m_logCover);
    stack->addWidget(m_logPanel);

    auto *column = new QVBoxLayout(m_logPanel);
    auto *group = new QGroupBox(QStringLiteral(" Добавлять в лог файл информацию "), m_logPanel);
    auto *groupLayout = new QVBoxLayout(group);
    const std::pair<const char *, cfg::BoolKey> switches[] = {
        {"при чтении базы", cfg::LogRdb},
        {"при записи базы", cfg::LogWrb},
        {"при чтении товароучета", cfg::LogRdU},
        {"при сбросе товароучета", cfg::LogClu},
        {"при импорте данных из файла", cfg::LogImp},
        {"при чтении базы через OLE", cfg::LogRdbOLE},
        {"при записи базы через OLE", cfg::LogWrbOLE},
        {"при чтении товароучета через OLE", cfg::LogRduOLE},
        {"при сбросе товароучета через OLE", cfg::LogCluOLE},
    };
    for (const auto &[text, key] : switches)
        groupLayout->addWidget(addCheck(group, text, key));
    column->addWidget(group);
    auto *unpack = new QPushButton(QStringLiteral("Расшифровать log-файл"), m_logPanel);
    unpack->setObjectName(QStringLiteral("UnLogButton"));
    connect(unpack, &QPushButton::clicked, this, &TNastrForm::UnLogButtonClick);
    column->addWidget(unpack, 0, Qt::AlignLeft);
    column->addWidget(new QLabel(QStringLiteral("Пароль для входа в данную вкладку настройки:"), m_logPanel));
    // The box starts empty and is filled only after a correct password is entered; see
    // NastrPageControlChange.
    m_password = new QLineEdit(m_logPanel);
    m_password->setObjectName(QString::fromUtf8(cfg::LogPassword.key));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaxLength(PasswordLength);
    column->addWidget(m_password);
    column->addStretch();
    return page;
}

QWidget *TNastrForm::buildScalePage()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);

    auto *format = new QGroupBox(QStringLiteral(" Формат этикетки "), page);
    auto *formatLayout = new QHBoxLayout(format);
    auto *formatForm = new QFormLayout;
    m_labelKind = new QComboBox(format);
    m_labelKind->setObjectName(QString::fromUtf8(cfg::LabelKind.key));
    m_labelKind->addItems(LabelKinds);
    m_labelLen = new QComboBox(format);
    m_labelLen->setObjectName(QString::fromUtf8(cfg::LabelLen.key));
    formatForm->addRow(QStringLiteral("Вид этикетки:"), m_labelKind);
    formatForm->addRow(QStringLiteral("Длина этикетки:"), m_labelLen);
    m_labelPicture = new QLabel(format);
    m_labelPicture->setObjectName(QStringLiteral("LabelPicture"));
    formatLayout->addLayout(formatForm);
    formatLayout->addWidget(m_labelPicture);
    // Muted by m_loading, so that FormActivate can set the kind and then restore the stored length
    // without this handler resetting it to the first length.
    connect(m_labelKind, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_loading)
            LabelKindComboChange();
    });
    column->addWidget(format);

    auto *params = new QGroupBox(QStringLiteral(" Параметры этикетки "), page);
    auto *paramsForm = new QFormLayout(params);
    auto section = [params](const cfg::IntKey &key) {
        auto *box = new QSpinBox(params);
        box->setObjectName(QString::fromUtf8(key.key));
        // Section numbers 0 to 99.
        box->setRange(0, 99);
        return box;
    };
    m_weightSect = section(cfg::WeightTovSect);
    m_pieceSect = section(cfg::PieceTovSect);
    paramsForm->addRow(QStringLiteral("Отдел для весового товара:"), m_weightSect);
    paramsForm->addRow(QStringLiteral("Отдел для штучного товара:"), m_pieceSect);
    m_barcodeKind = new QComboBox(params);
    m_barcodeKind->setObjectName(QString::fromUtf8(cfg::BarCodeKind.key));
    m_barcodeKind->addItems(barcodeKinds());
    paramsForm->addRow(QStringLiteral("Вид штрихкода:"), m_barcodeKind);
    paramsForm->addRow(addCheck(params, "Разрешить печатать дату", cfg::DateEnabled));
    paramsForm->addRow(addCheck(params, "Разрешить печатать цену и стоимость", cfg::PriceEnabled));
    paramsForm->addRow(addCheck(params, "Разрешить печатать знак сертификации", cfg::CertEnabled));
    m_certCode = new QLineEdit(params);
    m_certCode->setObjectName(QString::fromUtf8(cfg::CertCode.key));
    m_certCode->setMaxLength(4);
    paramsForm->addRow(QStringLiteral("Код знака сертификации:"), m_certCode);
    const std::pair<const char *, cfg::StringKey> texts[] = {
        {"1-я строка рекламной информации:", cfg::Rekl1},
        {"2-я строка рекламной информации:", cfg::Rekl2},
        {"1-я строка заголовка незапрог-го товара:", cfg::NotWrite1},
        {"2-я строка заголовка незапрог-го товара:", cfg::NotWrite2},
    };
    // texts has four rows, so the loop bound, the size of m_scaleTexts, must not exceed four.
    for (size_t i = 0; i < m_scaleTexts.size(); ++i) {
        m_scaleTexts[i] = new QLineEdit(params);
        m_scaleTexts[i]->setObjectName(QString::fromUtf8(texts[i].second.key));
        m_scaleTexts[i]->setMaxLength(24);
        paramsForm->addRow(QString::fromUtf8(texts[i].first), m_scaleTexts[i]);
    }
    column->addWidget(params);
    column->addStretch();
    return page;
}

// Every showing reloads the controls from the file first, so edits cancelled earlier are gone.
int TNastrForm::exec()
{
    FormActivate();
    return QDialog::exec();
}

// Loads every control from the ini file with m_loading set throughout. It starts on the general
// page with the log panel covered and no password given.
void TNastrForm::FormActivate()
{
    m_loading = true;
    m_pages->setCurrentIndex(GeneralPage);
    setLogPanelVisible(false);
    m_passwordGiven = false;
    m_password->clear();

    for (const BoolControl &c : m_checks)
        c.box->setChecked(cfg::get(m_ini, c.key));
    m_mirrors->setChecked(cfg::get(m_ini, cfg::MirrorFiles));
    m_ce->setChecked(m_ceModeInForce);
    m_cardMode->setChecked(cfg::get(m_ini, cfg::PosZT01CardMode));
    m_cardDir->setText(cfg::get(m_ini, cfg::PosZT01CardDir));
    // toggled fires only on a change, so the enabled state of the directory box is set here
    // directly.
    PosVT01DirCBClick();
    // With no stored template, the default is Barcode.frf in the reports folder.
    m_barcodeRep->setText(
        cfg::get(m_ini, cfg::BarcodeRep, m_folder.reportsFolder() + QStringLiteral("/Barcode.frf")));

    const QString separator = cfg::get(m_ini, cfg::Separator);
    // The stored separator is matched case-insensitively against the item data; an unknown one
    // selects the first item, ";".
    m_separator->setCurrentIndex(std::max(0, m_separator->findData(separator, Qt::UserRole, Qt::MatchFixedString)));
    // Any code page other than Dos866 shows as Win1251.
    m_codePage->setCurrentIndex(cfg::get(m_ini, cfg::CodePage) == QLatin1String("Dos866") ? 1 : 0);
    // Replace is shown only when the file says replace and not skip; any other pair, both set or
    // neither, shows skip.
    const bool replace = cfg::get(m_ini, cfg::Replace) && !cfg::get(m_ini, cfg::Skip);
    (replace ? m_replace : m_skip)->setChecked(true);
    for (TMappingEditor *editor : m_mappings)
        editor->load(m_folder.file(mappingFileName(editor->kind())));

    const QString kind = cfg::get(m_ini, cfg::LabelKind);
    // An unknown stored kind selects the first kind.
    m_labelKind->setCurrentIndex(std::max(0, int(LabelKinds.indexOf(kind))));
    m_labelLen->clear();
    // The length list is filled here for the restored kind, because the kind handler is muted
    // while loading. The stored length is chosen if present, else the first one; a kind without
    // lengths leaves the box disabled.
    m_labelLen->addItems(labelLengths(m_labelKind->currentText()));
    m_labelLen->setEnabled(m_labelLen->count() > 0);
    m_labelLen->setCurrentIndex(std::max(0, m_labelLen->findText(cfg::get(m_ini, cfg::LabelLen))));
    m_labelPicture->setPixmap(labelKindPicture(m_labelKind->currentText()));
    m_weightSect->setValue(cfg::get(m_ini, cfg::WeightTovSect));
    m_pieceSect->setValue(cfg::get(m_ini, cfg::PieceTovSect));
    // The barcode kind is matched by its text; an unknown one selects kind 0.
    m_barcodeKind->setCurrentIndex(std::max(0, m_barcodeKind->findText(cfg::get(m_ini, cfg::BarCodeKind))));
    m_certCode->setText(cfg::get(m_ini, cfg::CertCode));
    for (size_t i = 0; i < m_scaleTexts.size(); ++i)
        m_scaleTexts[i]->setText(cfg::get(m_ini, ScaleTextKeys[i]));
    m_loading = false;
}

void TNastrForm::setLogPanelVisible(bool on)
{
    // The log page is the panel's parent and carries the QStackedLayout made in buildLogPage.
    static_cast<QStackedLayout *>(m_logPanel->parentWidget()->layout())->setCurrentWidget(on ? m_logPanel : m_logCover);
}

bool TNastrForm::logPanelVisible() const
{
    return static_cast<QStackedLayout *>(m_logPanel->parentWidget()->layout())->currentWidget() == m_logPanel;
}

// Runs on every tab change; only entering the log page while not loading asks for the password.
// The panel is covered first, so a cancelled or wrong entry leaves it hidden.
void TNastrForm::NastrPageControlChange(int page)
{
    if (page != LogPage || m_loading)
        return;
    setLogPanelVisible(false);
    // A set askPassword hook replaces the built-in dialog.
    const std::optional<QString> typed = askPassword ? askPassword() : askPasswordDialog(this);
    if (!typed)
        return;
    // The typed text is cut to PasswordLength before the check, matching the limit of the boxes.
    if (!checkLogPassword(m_ini, typed->left(PasswordLength))) {
        m_sink.info(QStringLiteral("Неверный пароль"));
        return;
    }
    // The box holds the password in force, so that OK keeps it.
    m_passwordGiven = true;
    m_password->setText(typed->left(PasswordLength));
    setLogPanelVisible(true);
}

void TNastrForm::MirrorsCheckBoxClick()
{
    if (m_mirrors->isChecked())
        m_sink.info(MirrorsNotice);
}

void TNastrForm::PosVT01DirCBClick()
{
    m_cardDir->setEnabled(m_cardMode->isChecked());
}

// Rebuilds the length list for the new kind and selects its first entry; a kind without lengths
// gets no selection and a disabled box. The picture follows the kind.
void TNastrForm::LabelKindComboChange()
{
    const QString kind = m_labelKind->currentText();
    const QStringList lengths = labelLengths(kind);
    m_labelLen->clear();
    m_labelLen->addItems(lengths);
    m_labelLen->setEnabled(!lengths.isEmpty());
    m_labelLen->setCurrentIndex(lengths.isEmpty() ? -1 : 0);
    m_labelPicture->setPixmap(labelKindPicture(kind));
}

void TNastrForm::BarcodeRepEditButtonClick()
{
    const QString file = m_barcodeRep->text();
    // An empty or missing path shows an error-icon message and the editor hook is not called;
    // without a hook nothing more happens after the check.
    if (file.isEmpty() || !QFile::exists(file)) {
        m_sink.show({captions::Information, QStringLiteral("Не найден файл ") + file, MessageIcon::Error,
                     MessageButtons::Ok});
        return;
    }
    if (editBarcodeTemplate)
        editBarcodeTemplate(file);
}

void TNastrForm::FilesButtonClick()
{
    // The files form works on the same IniFile; when the runFilesForm hook is set it runs the form
    // instead of a modal exec.
    TFilesForm form(m_ini, this);
    if (runFilesForm)
        runFilesForm(form);
    else
        form.exec();
}

void TNastrForm::UnLogButtonClick()
{
    // The target is asked for first. The archive's existence is checked only after a target is
    // picked, and a cancel returns quietly.
    const QString target = askUnpackTarget ? askUnpackTarget() : fileTarget(this);
    if (target.isEmpty())
        return;
    const QString archive = m_folder.logArchivePath();
    if (!QFile::exists(archive)) {
        m_sink.info(QStringLiteral("Не найден файл Kvelto.log"));
        return;
    }
    // The target is replaced only by a complete, checked log.
    QString error;
    // The text reported by unpack is shown as an error.
    if (!OperationLog::unpack(archive, target, error))
        m_sink.error(error);
}

// Inside the caller's batch: a failed write shows when the batch ends.
void TNastrForm::writeKeys()
{
    // Plain check boxes, in registration order.
    for (const BoolControl &c : m_checks)
        cfg::set(m_ini, c.key, c.box->isChecked());
    // The stored hash is replaced only when the correct password was given during this showing,
    // and what gets hashed is the box's current text; otherwise the old hash stays.
    if (m_passwordGiven)
        cfg::set(m_ini, cfg::LogPassword, hashLogPassword(m_password->text()));
    cfg::set(m_ini, cfg::KveltoCE, m_ce->isChecked());
    cfg::set(m_ini, cfg::BarcodeRep, m_barcodeRep->text());
    // The item data is stored, not the shown text.
    cfg::set(m_ini, cfg::Separator, m_separator->currentData().toString());
    cfg::set(m_ini, cfg::CodePage, m_codePage->currentText());
    cfg::set(m_ini, cfg::Skip, m_skip->isChecked());
    cfg::set(m_ini, cfg::Replace, m_replace->isChecked());
    cfg::set(m_ini, cfg::MirrorFiles, m_mirrors->isChecked());
    cfg::set(m_ini, cfg::PosZT01CardMode, m_cardMode->isChecked());
    cfg::set(m_ini, cfg::PosZT01CardDir, m_cardDir->text());
    cfg::set(m_ini, cfg::LabelKind, m_labelKind->currentText());
    // For a kind without lengths this stores an empty text.
    cfg::set(m_ini, cfg::LabelLen, m_labelLen->currentText());
    cfg::set(m_ini, cfg::WeightTovSect, m_weightSect->value());
    cfg::set(m_ini, cfg::PieceTovSect, m_pieceSect->value());
    // The barcode kind is stored as its shown text, which FormActivate finds again by text.
    cfg::set(m_ini, cfg::BarCodeKind, m_barcodeKind->currentText());
    cfg::set(m_ini, cfg::CertCode, m_certCode->text());
    for (size_t i = 0; i < m_scaleTexts.size(); ++i)
        cfg::set(m_ini, ScaleTextKeys[i], m_scaleTexts[i]->text());
}

// Returns false and keeps the dialog open when a mapping file or the ini file cannot be written;
// returns true after accept.
bool TNastrForm::OkButtonClick()
{
    // Cell editors still open hold text the grids have not taken yet.
    for (TMappingEditor *editor : m_mappings) {
        QTableWidget *grid = editor->grid();
        // An open cell editor is committed through the view's commitData slot, called by name
        // because it is protected.
        if (QWidget *cellEditor = grid->indexWidget(grid->currentIndex()))
            QMetaObject::invokeMethod(grid, "commitData", Q_ARG(QWidget *, cellEditor));
    }

    // The mapping files first: each is checked as it is written, and a
    // refused one keeps the dialog open with nothing of the keys changed.
    for (TMappingEditor *editor : m_mappings)
        if (!editor->save(m_folder.file(mappingFileName(editor->kind()))))
            return false;

    // The keys are set inside one batch, and the result of endBatch decides between the error
    // message and going on.
    m_ini.beginBatch();
    writeKeys();
    if (!m_ini.endBatch()) {
        // The dialog stays open; mapping files already saved stay saved.
        m_sink.error(QStringLiteral("Не удается записать файл ") + m_ini.path());
        return false;
    }

    // The messages depend on how the box compares with the mode in force. Switching CE off gives
    // the restart notice, switching it on gives the setup notice and then the restart notice, and
    // no change gives no message.
    const bool ce = m_ce->isChecked();
    if (m_ceModeInForce && !ce) {
        m_sink.show({CeCaption, RestartNotice, MessageIcon::Information, MessageButtons::Ok});
    } else if (!m_ceModeInForce && ce) {
        m_sink.show({CeCaption, CeNotice, MessageIcon::Information, MessageButtons::Ok});
        m_sink.show({CeCaption, RestartNotice, MessageIcon::Information, MessageButtons::Ok});
    }
    accept();
    return true;
}

void TNastrForm::CancelButtonClick()
{
    // Nothing is written; the next exec reloads all controls from the file.
    reject();
}

} // namespace kvelto
