#include "app/gridlayout.h"

#include "app/basetablemodel.h" // FieldNameRole
#include "core/ini.h"

#include <QEvent>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableView>
#include <algorithm>
#include <vector>

namespace kvelto {

namespace {

QString columnKey(const QAbstractItemModel *model, int column)
{
    const QString name = model->headerData(column, Qt::Horizontal, FieldNameRole).toString();
    return name.isEmpty() ? QString::number(column) : name;
}

// "<visual>,<width>"; false for anything else.
bool parseEntry(const QString &value, int &visual, int &width)
{
    const int comma = value.indexOf(QLatin1Char(','));
    if (comma < 0)
        return false;
    bool okV = false, okW = false;
    visual = value.left(comma).trimmed().toInt(&okV);
    width = value.mid(comma + 1).trimmed().toInt(&okW);
    return okV && okW;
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
        int visual = -1, width = 0;
        if (!parseEntry(ini.readString(section, columnKey(model, c)), visual, width))
            continue;
        if (visual < 0 || visual >= count || width <= 0)
            continue;
        if (h->isSectionHidden(c)) {
            h->setSectionHidden(c, false);
            h->resizeSection(c, width);
            h->setSectionHidden(c, true);
        } else {
            h->resizeSection(c, width);
        }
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

// Scales the visible columns to the viewport width on every resize.
class AutoWidthFilter : public QObject {
public:
    explicit AutoWidthFilter(QTableView *view)
        : QObject(view), m_view(view)
    {
        setObjectName(QStringLiteral("kvelto_autowidth"));
    }

    void fit()
    {
        QHeaderView *h = m_view->horizontalHeader();
        const int avail = m_view->viewport()->width();
        std::vector<int> cols;
        long total = 0;
        for (int v = 0; v < h->count(); ++v) {
            const int c = h->logicalIndex(v);
            if (!h->isSectionHidden(c)) {
                cols.push_back(c);
                total += h->sectionSize(c);
            }
        }
        if (cols.empty() || total <= 0 || avail <= 0 || total == avail)
            return;
        int used = 0;
        for (size_t i = 0; i < cols.size(); ++i) {
            int w;
            if (i + 1 == cols.size())
                w = std::max(10, avail - used);
            else
                w = std::max(10, int(long(h->sectionSize(cols[i])) * avail / total));
            used += w;
            h->resizeSection(cols[i], w);
        }
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && watched == m_view->viewport())
            fit();
        return false;
    }

private:
    QTableView *m_view;
};

} // namespace

void setGridAutoWidth(QTableView &view, bool on)
{
    auto *existing = view.findChild<QObject *>(QStringLiteral("kvelto_autowidth"), Qt::FindDirectChildrenOnly);
    if (!on) {
        delete existing;
        return;
    }
    if (existing)
        return;
    auto *filter = new AutoWidthFilter(&view);
    view.viewport()->installEventFilter(filter);
    filter->fit();
}

} // namespace kvelto
