/*
 * A tree model over a message's segment lines. Segments form the top level, with fields below
 * them, then repetitions when a field repeats, then components and subcomponents. A segment is
 * parsed with hl7Segment only when a view first needs a node inside it, and the result is kept in
 * _read by row. Child Nodes are built one level at a time by _makeChildren when index first asks
 * for them. Top-level indexes carry a null pointer and are known by their row; deeper indexes
 * point to their Node, whose parent link answers parent().
 */
#include "pages/fields_model.h"

#include "l10n/app_localizations.h"
#include "pages/cell_text.h"

namespace {

// Header keys in column order, indexed by section.
const char *const columnKeys[] = {"position", "name", "value"};

} // namespace

FieldsModel::FieldsModel(MessageLines segments, QObject *parent)
    : QAbstractItemModel(parent)
    , _segments(std::move(segments))
    , _separators(_segments.separators())
{ }

FieldsModel::~FieldsModel() = default;

FieldsModel::Node *FieldsModel::_segment(int row) const
{
    // Entries are only added here, so each segment is parsed at most once; the shared_ptr keeps
    // the Node and its segment at one address as the map grows.
    const auto found = _read.constFind(row);
    if (found != _read.cend())
        return &(*found)->node;
    auto read = std::make_shared<ReadSegment>();
    read->segment = hl7Segment(_segments.line(row), _separators);
    read->node.row = row;
    read->node.segment = &read->segment;
    return &_read.insert(row, read).value()->node;
}

int FieldsModel::_childCount(const Node &node)
{
    if (node.segment)
        return int(node.segment->fields.size());
    // A field with one repetition shows its components directly, since its node also has
    // repetition set; only two or more repetitions add a level.
    if (node.field && node.field->repetitions.size() > 1)
        return int(node.field->repetitions.size());
    if (node.repetition)
        return int(node.repetition->components.size());
    if (node.component)
        return int(node.component->subcomponents.size());
    return 0;
}

void FieldsModel::_makeChildren(Node &node) const
{
    if (node.made)
        return;
    // Set before building, so a later call returns the children already made.
    node.made = true;
    const int count = _childCount(node);
    node.children.reserve(std::size_t(count));
    const auto addRow = [&node, this](const QString &position, const QString &name,
                                      const QString &value) {
        auto child = std::make_unique<Node>();
        child->parent = &node;
        // The child's row is its place among its siblings, which createIndex and parent() rely on.
        child->row = int(node.children.size());
        child->position = position;
        child->name = name;
        child->value = value;
        node.children.push_back(std::move(child));
        ++_rowsMade;
        return node.children.back().get();
    };
    if (node.segment) {
        for (const HL7Field &field : node.segment->fields) {
            Node *child = addRow(field.position, field.name, field.value);
            child->field = &field;
            if (field.repetitions.size() == 1)
                child->repetition = &field.repetitions.first();
        }
    } else if (node.field && node.field->repetitions.size() > 1) {
        for (const HL7Repetition &repetition : node.field->repetitions) {
            Node *child =
                    addRow(node.field->position + QStringLiteral("[%1]").arg(repetition.number),
                           node.field->name, repetition.value);
            child->repetition = &repetition;
        }
    } else if (node.repetition) {
        for (const HL7Component &component : node.repetition->components) {
            // A component's position adds its number: "PID-5" with component 1 gives "PID-5.1".
            Node *child = addRow(node.position + u'.' + QString::number(component.number),
                                 component.name, component.value);
            child->component = &component;
        }
    } else if (node.component) {
        for (qsizetype n = 0; n < node.component->subcomponents.size(); ++n)
            addRow(node.position + u'.' + QString::number(n + 1), QString(),
                   node.component->subcomponents.at(n));
    }
}

FieldsModel::Node *FieldsModel::_node(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    auto *node = static_cast<Node *>(index.internalPointer());
    // A null pointer marks a top-level row, so its segment is parsed on first use.
    return node ? node : _segment(index.row());
}

QModelIndex FieldsModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount)
        return {};
    if (!parent.isValid())
        return row < _segments.count() ? createIndex(row, column, nullptr) : QModelIndex();
    // Only column 0 has children.
    if (parent.column() != 0)
        return {};
    Node *node = _node(parent);
    // Counting needs no children, so they are built only for a row that exists.
    if (row >= _childCount(*node))
        return {};
    _makeChildren(*node);
    return createIndex(row, column, node->children.at(std::size_t(row)).get());
}

QModelIndex FieldsModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    auto *node = static_cast<Node *>(child.internalPointer());
    if (!node)
        return {};
    Node *parent = node->parent;
    // A segment's own node stands for the top-level row, which has no pointer.
    return createIndex(parent->row, 0, parent->parent ? parent : nullptr);
}

int FieldsModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(_segments.count());
    if (parent.column() != 0)
        return 0;
    return _childCount(*_node(parent));
}

int FieldsModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

bool FieldsModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return _segments.count() > 0;
    if (parent.column() != 0)
        return false;
    // A segment has fields when its line holds the field separator: known without reading it.
    if (!parent.internalPointer() && !_read.contains(parent.row()))
        return _segments.contains(parent.row(), _separators.field);
    return _childCount(*_node(parent)) > 0;
}

QVariant FieldsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    if (!index.internalPointer()) {
        // A segment row: its id and its line, read without its fields.
        if (role != Qt::DisplayRole)
            return {};
        if (index.column() == NameColumn)
            return QString();
        const QString line = _segments.line(index.row());
        if (index.column() == ValueColumn)
            return cellText(line);
        const qsizetype idEnd = line.indexOf(_separators.field);
        // The position column shows the text before the first field separator, or the whole line
        // when there is none.
        return idEnd < 0 ? line : line.first(idEnd);
    }
    const Node *node = static_cast<const Node *>(index.internalPointer());
    if (role == Qt::ToolTipRole)
        return index.column() == ValueColumn ? QVariant(cellText(node->value)) : QVariant();
    switch (index.column()) {
    case PositionColumn:
        return node->position;
    case NameColumn:
        return node->name;
    default:
        return cellText(node->value);
    }
}

QVariant FieldsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return QAbstractItemModel::headerData(section, orientation, role);
    return l10n::text(columnKeys[section]);
}

Qt::ItemFlags FieldsModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Cells are read-only: enabled and selectable only.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void FieldsModel::retranslate()
{
    // Only the headers are translated; the cells show message text.
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}
