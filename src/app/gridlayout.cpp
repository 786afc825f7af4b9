#include "app/gridlayout.h"

#include "app/basetablemodel.h" // FieldNameRole
#include "core/ini.h"
#include "core/windowlayout.h"

#include <QEvent>
#include <QResizeEvent>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QStyle>
#include <QTableView>
#include <algorithm>
#include <array>
#include <vector>

namespace kvelto {

namespace {

QString columnKey(const QAbstractItemModel *model, int column)
{
    const QString name = model->headerData(column, Qt::Horizontal, FieldNameRole).toString();
    return name.isEmpty() ? QString::number(column) : name;
}

// Width of a column, also of a hidden one (shown for a moment to read it;
// the view is not told, so nothing moves).
int columnWidth(const QHeaderView *header, int column)
{
    if (!header->isSectionHidden(column))
        return header->sectionSize(column);
    auto *h = const_cast<QHeaderView *>(header);
    const QSignalBlocker block(h);
    h->setSectionHidden(column, false);
    const int width = h->sectionSize(column);
    h->setSectionHidden(column, true);
    return width;
}

// Sets the width of a column, also of a hidden one (which keeps it for when
// it is shown).
void setColumnWidth(QHeaderView *h, int column, int width)
{
    if (!h->isSectionHidden(column)) {
        h->resizeSection(column, width);
        return;
    }
    h->setSectionHidden(column, false);
    h->resizeSection(column, width);
    h->setSectionHidden(column, true);
}

} // namespace

void saveGridLayout(const QTableView &view, IniFile &ini, const QString &section)
{
    const QAbstractItemModel *model = view.model();
    if (!model)
        return;
    const QHeaderView *h = view.horizontalHeader();
    ini.beginBatch();
    for (int c = 0; c < model->columnCount(); ++c)
        ini.writeString(section, columnKey(model, c),
                        QString::number(h->visualIndex(c)) + QLatin1Char(',') + QString::number(columnWidth(h, c)));
    ini.endBatch();
}

void restoreGridLayout(QTableView &view, const IniFile &ini, const QString &section)
{
    QAbstractItemModel *model = view.model();
    if (!model || !ini.hasSection(section))
        return;
    QHeaderView *h = view.horizontalHeader();
    const int count = model->columnCount();
    struct Entry { int column, visual; };
    std::vector<Entry> order;
    for (int c = 0; c < count; ++c) {
        const auto entry = parseGridEntry(ini.readString(section, columnKey(model, c)), count);
        if (!entry)
            continue;
        const int visual = entry->visual, width = entry->width;
        setColumnWidth(h, c, width);
        order.push_back({c, visual});
    }
    // Placing the columns in rising target order leaves every one where it belongs.
    std::stable_sort(order.begin(), order.end(), [](const Entry &a, const Entry &b) { return a.visual < b.visual; });
    for (const Entry &e : order) {
        const int from = h->visualIndex(e.column);
        if (from != e.visual)
            h->moveSection(from, e.visual);
    }
}

namespace {

// ------------------------------------------------------- widths from content

constexpr int kLevels = 6;
// Narrowest column a fit makes: a check box, or the first characters of a text.
constexpr int kFloor = 20;

struct ColumnNeeds {
    int column;
    ColumnFit fit;
    std::array<int, kLevels> width; // from roomy to tight, each <= the one before
};

int headerPad(const QTableView &view)
{
    return 2 * view.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, view.horizontalHeader()) + 8;
}

int cellPad(const QTableView &view)
{
    return 2 * (view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1) + 4;
}

// Widest line of the caption broken at its best blank into two lines.
int twoLineWidth(const QFontMetrics &fm, const QString &caption)
{
    int best = fm.horizontalAdvance(caption);
    for (int i = caption.indexOf(QLatin1Char(' ')); i >= 0; i = caption.indexOf(QLatin1Char(' '), i + 1))
        best = std::min(best, std::max(fm.horizontalAdvance(caption.left(i)),
                                       fm.horizontalAdvance(caption.mid(i + 1))));
    return best;
}

ColumnNeeds columnNeeds(const QTableView &view, int column)
{
    const QAbstractItemModel *model = view.model();
    const QHeaderView *h = view.horizontalHeader();
    const QFontMetrics cellFm = view.fontMetrics();
    const QFontMetrics headFm = h->fontMetrics();
    const QString caption = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    const QVariant sample = model->headerData(column, Qt::Horizontal, SampleTextRole);
    const QVariant fitValue = model->headerData(column, Qt::Horizontal, ColumnFitRole);
    const ColumnFit fit = fitValue.isValid() ? ColumnFit(fitValue.toInt()) : ColumnFit::Normal;

    const int cell = cellPad(view);
    int content;
    if (!sample.isValid())
        content = cellFm.averageCharWidth() * 8 + cell;
    else if (sample.toString().isEmpty()) // a check box
        content = view.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &view) + cell;
    else
        content = cellFm.horizontalAdvance(sample.toString()) + cell;
    const int chars = cellFm.averageCharWidth();
    const int oneLine = headFm.horizontalAdvance(caption) + headerPad(view);
    const int twoLines = twoLineWidth(headFm, caption) + headerPad(view);

    // Widths from roomy to tight: caption and content on one line; the
    // caption on two lines; the content alone (long texts 6 characters);
    // 4 characters but codes and dates whole; codes and dates alone whole;
    // everything at the floor.
    ColumnNeeds n{column, fit, {}};
    auto &w = n.width;
    w[0] = std::max(content, oneLine);
    switch (fit) {
    case ColumnFit::Stretch:
        w[1] = std::max(twoLines, 10 * chars + cell);
        w[2] = 6 * chars + cell;
        w[3] = 4 * chars + cell;
        break;
    case ColumnFit::Normal:
        w[1] = std::max(content, twoLines);
        w[2] = content;
        w[3] = 4 * chars + cell;
        break;
    case ColumnFit::Whole:
        w[1] = std::max(content, twoLines);
        w[2] = w[3] = content;
        break;
    }
    // Then everything else gives way to the codes and dates, and at last
    // (a window too narrow for those) they give way too.
    w[4] = fit == ColumnFit::Whole ? content : kFloor;
    w[5] = kFloor;
    for (int l = 1; l < kLevels; ++l)
        w[size_t(l)] = std::max(kFloor, std::min(w[size_t(l)], w[size_t(l - 1)]));
    return n;
}

// Header captions break into two lines where a column is narrower than its
// caption; the header grows a line while any shown caption needs it.
void updateHeaderLines(QTableView &view)
{
    QHeaderView *h = view.horizontalHeader();
    const QAbstractItemModel *model = view.model();
    if (!model)
        return;
    const QFontMetrics fm = h->fontMetrics();
    bool wrap = false;
    for (int c = 0; c < h->count() && !wrap; ++c) {
        if (h->isSectionHidden(c))
            continue;
        const QString caption = model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        wrap = fm.horizontalAdvance(caption) + headerPad(view) > h->sectionSize(c);
    }
    h->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    // The header's own height is that of one line.
    const int height = wrap ? h->sizeHint().height() + fm.lineSpacing() : 0;
    if (h->minimumHeight() != height)
        h->setMinimumHeight(height);
}

std::vector<int> visibleColumns(const QHeaderView *h)
{
    std::vector<int> cols;
    for (int v = 0; v < h->count(); ++v) {
        const int c = h->logicalIndex(v);
        if (!h->isSectionHidden(c))
            cols.push_back(c);
    }
    return cols;
}

// Widths of the visible columns filling `avail` pixels (more when even the
// tightest widths do not fit).
std::vector<int> fittedWidths(const std::vector<ColumnNeeds> &needs, int avail)
{
    std::array<long, kLevels> sum{};
    for (const ColumnNeeds &n : needs)
        for (int l = 0; l < kLevels; ++l)
            sum[size_t(l)] += n.width[size_t(l)];
    std::vector<int> widths(needs.size());

    if (sum[0] <= avail) {
        // Room to spare: the stretching columns take it (all of them share
        // it when none stretches), in proportion to what they need.
        bool anyStretch = false;
        for (const ColumnNeeds &n : needs)
            anyStretch = anyStretch || n.fit == ColumnFit::Stretch;
        long base = 0;
        for (const ColumnNeeds &n : needs)
            if (!anyStretch || n.fit == ColumnFit::Stretch)
                base += n.width[0];
        const long extra = avail - sum[0];
        for (size_t i = 0; i < needs.size(); ++i) {
            widths[i] = needs[i].width[0];
            if (!anyStretch || needs[i].fit == ColumnFit::Stretch)
                widths[i] += int(extra * needs[i].width[0] / std::max(base, 1L));
        }
    } else {
        int level = 1;
        while (level < kLevels && sum[size_t(level)] > avail)
            ++level;
        if (level == kLevels) {
            for (size_t i = 0; i < needs.size(); ++i)
                widths[i] = needs[i].width[kLevels - 1];
            return widths;
        }
        // Between the two levels around the room there is.
        const long span = sum[size_t(level - 1)] - sum[size_t(level)];
        const long room = avail - sum[size_t(level)];
        for (size_t i = 0; i < needs.size(); ++i) {
            const int tight = needs[i].width[size_t(level)];
            const int roomy = needs[i].width[size_t(level - 1)];
            widths[i] = tight + int(long(roomy - tight) * room / std::max(span, 1L));
        }
    }
    // What rounding left goes to the last stretching column (the last one
    // when none stretches), so the columns end at the viewport's edge.
    long used = 0;
    for (int w : widths)
        used += w;
    size_t last = needs.size() - 1;
    for (size_t i = 0; i < needs.size(); ++i)
        if (needs[i].fit == ColumnFit::Stretch)
            last = i;
    widths[last] += int(avail - used);
    return widths;
}

void fitColumns(QTableView &view)
{
    QHeaderView *h = view.horizontalHeader();
    const int avail = view.viewport()->width();
    if (!view.model() || avail <= 0)
        return;
    std::vector<ColumnNeeds> needs;
    for (int c : visibleColumns(h))
        needs.push_back(columnNeeds(view, c));
    if (needs.empty())
        return;
    const std::vector<int> widths = fittedWidths(needs, avail);
    for (size_t i = 0; i < needs.size(); ++i)
        if (h->sectionSize(needs[i].column) != widths[i])
            h->resizeSection(needs[i].column, widths[i]);
    updateHeaderLines(view);
}

// Refits the columns whenever the viewport changes size while the grid is
// shown; a grid on a tab not shown yet waits for its real size.
class AutoWidthFilter : public QObject {
public:
    explicit AutoWidthFilter(QTableView *view)
        : QObject(view), m_view(view), m_viewport(view->viewport())
    {
        setObjectName(QStringLiteral("kvelto_autowidth"));
    }

    void fit()
    {
        if (!m_view->isVisible() || m_fitting)
            return;
        m_fitting = true;
        fitColumns(*m_view);
        m_fitting = false;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The viewport is compared as it was when the filter was made: while
        // the view is being destroyed its viewport still sends events, and
        // the view is no longer a view to ask.
        if (watched != m_viewport)
            return false;
        // Only a change of width matters (the header growing a line changes
        // the height, in the middle of a fit).
        if ((event->type() == QEvent::Resize
             && static_cast<QResizeEvent *>(event)->size().width() != static_cast<QResizeEvent *>(event)->oldSize().width())
            || event->type() == QEvent::Show)
            fit();
        return false;
    }

private:
    QTableView *m_view;
    QObject *m_viewport;
    bool m_fitting = false;
};

AutoWidthFilter *autoWidthFilter(const QTableView &view)
{
    return static_cast<AutoWidthFilter *>(
        view.findChild<QObject *>(QStringLiteral("kvelto_autowidth"), Qt::FindDirectChildrenOnly));
}

} // namespace

void setContentWidths(QTableView &view)
{
    if (!view.model())
        return;
    QHeaderView *h = view.horizontalHeader();
    h->setMinimumSectionSize(kFloor);
    if (!h->property("kvelto_wrap").toBool()) {
        h->setProperty("kvelto_wrap", true);
        // Queued: a section is resized in the middle of the header's own work
        // (hiding a column), which must not be entered again.
        QObject::connect(h, &QHeaderView::sectionResized, &view, [&view] { updateHeaderLines(view); },
                         Qt::QueuedConnection);
    }
    for (int c = 0; c < h->count(); ++c) {
        setColumnWidth(h, c, columnNeeds(view, c).width[0]);
    }
    updateHeaderLines(view);
}

void setGridAutoWidth(QTableView &view, bool on)
{
    AutoWidthFilter *existing = autoWidthFilter(view);
    if (!on) {
        delete existing;
        return;
    }
    if (existing)
        return;
    view.horizontalHeader()->setMinimumSectionSize(kFloor);
    auto *filter = new AutoWidthFilter(&view);
    view.viewport()->installEventFilter(filter);
    filter->fit();
}

bool gridAutoWidth(const QTableView &view)
{
    return autoWidthFilter(view) != nullptr;
}

void fitGridColumns(QTableView &view)
{
    if (AutoWidthFilter *filter = autoWidthFilter(view))
        filter->fit();
}

} // namespace kvelto
