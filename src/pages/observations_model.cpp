/*
 * Builds a table model of a message's OBX observations. The constructor scans the segment lines
 * once and keeps the index of each line that qualifies. data() parses a row's line through
 * HL7Message::observationIn only when a view asks for it, and caches that one row. Column titles
 * come from the string table, so retranslate() has to be called after the interface language
 * changes.
 */
#include "pages/observations_model.h"

#include "l10n/app_localizations.h"
#include "pages/cell_text.h"

#include <iterator>

namespace {

// The columns, in order, each with the string-table key of its title; the value type and the
// time stay out.
struct Column
{
    const char *titleKey;
    // The Observation member this column shows; data() reads it with .* on the parsed row.
    QString Observation::*field;
};
constexpr Column columns[] = {
        {"seq", &Observation::seq},   {"code", &Observation::code},
        {"name", &Observation::name}, {"value", &Observation::value},
        {"unit", &Observation::unit}, {"status", &Observation::status},
};
constexpr int columnTotal = int(std::size(columns));

} // namespace

ObservationsModel::ObservationsModel(MessageLines segments, QObject *parent)
    : QAbstractTableModel(parent)
    , _segments(std::move(segments))
{
    // An OBX line with five bars reaches OBX-5, counted as HL7Message counts them.
    for (qsizetype n = 0; n < _segments.count(); ++n) {
        if (_segments.startsWith(n, QLatin1StringView("OBX")) && _segments.holdsAtLeast(n, '|', 5))
            _lines.append(n);
    }
}

int ObservationsModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: any valid parent has no rows.
    return parent.isValid() ? 0 : int(_lines.size());
}

int ObservationsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnTotal;
}

const Observation &ObservationsModel::observation(int row) const
{
    // The reference returned points to the single cached row, so it changes as soon as another row
    // is read. A row asked for twice in a row is parsed once.
    if (row != _readRow) {
        // A line the parser rejects shows as an empty Observation rather than failing. `row` must
        // lie in [0, rowCount()).
        _read = HL7Message::observationIn(_segments.line(_lines.at(row))).value_or(Observation());
        _readRow = row;
    }
    return _read;
}

QVariant ObservationsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role != Qt::DisplayRole)
        return {};
    // A view reading the six columns of row 3 one after another parses that row's line once and
    // then reads six fields from the cached copy.
    return cellText(observation(index.row()).*columns[index.column()].field);
}

QVariant ObservationsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= columnTotal)
        return QAbstractTableModel::headerData(section, orientation, role);
    return l10n::text(columns[section].titleKey);
}

Qt::ItemFlags ObservationsModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void ObservationsModel::retranslate()
{
    // Only the horizontal titles follow the language; the cells hold the message's own text.
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnTotal - 1);
}
