#include "pages/fields_model.h"

#include "l10n/app_localizations.h"

namespace {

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
    const auto found = _read.constFind(row);
    if (found != _read.cend())
        return found->get();
    auto segmentNode = std::make_shared<Node>();
    segmentNode->row = row;
    const HL7Segment segment = hl7Segment(_segments.line(row), _separators);
    const auto addRow = [](Node *parent, const QString &position, const QString &name,
                           const QString &value) {
        auto node = std::make_unique<Node>();
        node->parent = parent;
        node->row = int(parent->children.size());
        node->position = position;
        node->name = name;
        node->value = value;
        parent->children.push_back(std::move(node));
        return parent->children.back().get();
    };
    for (const HL7Field &field : segment.fields) {
        Node *fieldNode = addRow(segmentNode.get(), field.position, field.name, field.value);
        const bool repeated = field.repetitions.size() > 1;
        for (const HL7Repetition &repetition : field.repetitions) {
            const QString at = repeated
                    ? field.position + QStringLiteral("[%1]").arg(repetition.number)
                    : field.position;
            Node *repetitionNode =
                    repeated ? addRow(fieldNode, at, field.name, repetition.value) : fieldNode;
            for (const HL7Component &component : repetition.components) {
                const QString componentAt = at + u'.' + QString::number(component.number);
                Node *componentNode =
                        addRow(repetitionNode, componentAt, component.name, component.value);
                for (qsizetype n = 0; n < component.subcomponents.size(); ++n)
                    addRow(componentNode, componentAt + u'.' + QString::number(n + 1), QString(),
                           component.subcomponents.at(n));
            }
        }
    }
    return _read.insert(row, std::move(segmentNode))->get();
}

FieldsModel::Node *FieldsModel::_node(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    auto *node = static_cast<Node *>(index.internalPointer());
    return node ? node : _segment(index.row());
}

QModelIndex FieldsModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount)
        return {};
    if (!parent.isValid())
        return row < _segments.count() ? createIndex(row, column, nullptr) : QModelIndex();
    if (parent.column() != 0)
        return {};
    Node *node = _node(parent);
    if (row >= int(node->children.size()))
        return {};
    return createIndex(row, column, node->children.at(row).get());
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
    return int(_node(parent)->children.size());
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
    return !_node(parent)->children.empty();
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
        const QString line = _segments.line(index.row());
        if (index.column() == ValueColumn)
            return line;
        if (index.column() == NameColumn)
            return QString();
        const qsizetype idEnd = line.indexOf(_separators.field);
        return idEnd < 0 ? line : line.first(idEnd);
    }
    const Node *node = static_cast<const Node *>(index.internalPointer());
    if (role == Qt::ToolTipRole)
        return index.column() == ValueColumn ? QVariant(node->value) : QVariant();
    switch (index.column()) {
    case PositionColumn:
        return node->position;
    case NameColumn:
        return node->name;
    default:
        return node->value;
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
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void FieldsModel::retranslate()
{
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}
