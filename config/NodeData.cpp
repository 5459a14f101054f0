/*
 * Implements the base node: the construction body, reading and initialising values from the
 * configuration object, writing back, number allocation, caption generation and tree searches.
 * Construct resets the node's bindings, reads a stored object or initialises a new one through the
 * virtual GetData or InitNewData, and finally appends the node to its parent. The name read during
 * construction is held in m_constructionName so the first ReadObjectName call does not ask the
 * platform again. The destructor and RemoveChild work together through m_destroying and m_parent,
 * so each node is deleted once and no list is changed while it is being walked.
 */
#include "config/NodeData.h"

#include <algorithm>

#include "com/Bstr.h"
#include "com/ErrorInfo.h"
#include "config/AutoCaption.h"
#include "support/DriverLog.h"

namespace config {

TCustomNodeData::TCustomNodeData() = default;

TCustomNodeData::~TCustomNodeData() {
    m_destroying = true;
    // Children destroyed here see m_destroying and leave this list alone.
    for (TCustomNodeData* child : m_children)
        delete child;
    m_children.clear();
    // Parts are not owned; they are only forgotten.
    m_parts.clear();
    m_subDevice.Reset();
    // A node destroyed alone detaches itself from a living parent.
    if (m_parent && !m_parent->m_destroying)
        m_parent->RemoveChild(this, false);
}

void TCustomNodeData::Construct(ComPtr<IKSubDevice> subDevice, bool isNew,
                                TCustomNodeData* parent) {
    // The driver is inherited from the parent; a root node has none.
    m_parent = parent;
    if (parent)
        m_driver = parent->Driver();
    m_subDevice = std::move(subDevice);
    // The bindings are reset, so a node constructed again starts without a tree node, frame,
    // membership, actions, children or parts.
    m_treeNode = nullptr;
    m_frame = nullptr;
    m_component = nullptr;
    m_frameClass.clear();
    m_partOf = nullptr;
    m_actions.clear();
    m_children.clear();
    m_parts.clear();

    bool unnamed = false;
    // The name is read only for stored objects; it tells whether the object has a name.
    if (!isNew && m_subDevice) {
        BString name;
        OleCheck(m_subDevice->GetName(name.Out()));
        m_constructionName = name.utf8();
        unnamed = m_constructionName->empty();
    }
    if (isNew) {
        // A new node is always Modified, so its defaults are written at the next save.
        m_modified = true;
        InitNewData();
    } else {
        // An object stored without a name (another tool, a description
        // with "name": "") is still read whole: number, type, values,
        // members and children. It gets its generated caption, written
        // with the next save.
        m_modified = unnamed;
        // GetData is virtual, so the concrete class's reading runs here.
        GetData();
        if (unnamed)
            m_caption = ExpandCaption(-1);
    }
    // Dropped in case no reading step took the name.
    m_constructionName.reset();
    // The node is appended last, so a failure earlier in the body leaves the parent's list
    // untouched.
    if (parent)
        parent->m_children.push_back(this);
}

std::string TCustomNodeData::ReadObjectName() {
    if (m_constructionName) {
        std::string name = std::move(*m_constructionName);
        m_constructionName.reset();
        return name;
    }
    BString name;
    OleCheck(m_subDevice->GetName(name.Out()));
    return name.utf8();
}

void TCustomNodeData::TakeNewObjectIdentity() {
    std::int32_t number = 0;
    OleCheck(m_subDevice->GetNumber(&number));
    // A new object's 0 must not overwrite the number given by the creator.
    if (number != 0)
        m_number = number;
    OleCheck(m_subDevice->GetType(&m_objectType));
}

void TCustomNodeData::InitNewData() {
    try {
        if (m_subDevice) {
            m_caption = ReadObjectName();
            TakeNewObjectIdentity();
        }
        // An empty name, or no object at all, gives the generated caption.
        if (m_caption.empty())
            m_caption = ExpandCaption(-1);
    } catch (...) {
        WriteDriverLog("TCustomNodeData.GetData: Exception");
    }
}

void TCustomNodeData::GetData() {
    // The caption starts as the template text; only a non-empty object name replaces it.
    m_caption = m_captionTemplate;
    try {
        if (!m_subDevice)
            return;
        std::string name = ReadObjectName();
        if (!name.empty())
            m_caption = std::move(name);
        std::int32_t number = 0;
        OleCheck(m_subDevice->GetNumber(&number));
        // A number of -1 from the object keeps the node's current number.
        if (number != -1)
            m_number = number;
        OleCheck(m_subDevice->GetType(&m_objectType));
    } catch (...) {
        WriteDriverLog("TCustomNodeData.GetData: Exception");
    }
}

void TCustomNodeData::DeleteData() {
    m_modified = false;
}

void TCustomNodeData::SetData() {
    m_modified = false;
}

void TCustomNodeData::SetMaxNumber(std::int32_t maxNumber) {
    m_maxNumber = maxNumber;
}

std::int32_t TCustomNodeData::GetMaxNumber() const {
    return m_maxNumber;
}

void TCustomNodeData::SetCaption(const std::string& caption) {
    m_caption = caption;
}

std::string TCustomNodeData::GetDescription() const {
    return m_description;
}

TCustomNodeData* TCustomNodeData::GetChild(std::int32_t index) const {
    // Any index outside 0..count-1 answers nullptr.
    if (index < 0 || index >= GetChildCount())
        return nullptr;
    return m_children[static_cast<std::size_t>(index)];
}

TCustomNodeData* TCustomNodeData::FindChildByNumber(std::int32_t number) const {
    for (TCustomNodeData* child : m_children)
        if (child->m_number == number)
            return child;
    return nullptr;
}

TCustomNodeData* TCustomNodeData::FindByObjectId(std::int32_t id) const {
    for (TCustomNodeData* child : m_children) {
        // Each child is tested before its subtree, then the search moves on to its siblings. A
        // search for -1 finds the first node that has no object.
        if (child->GetSubDeviceId() == id)
            return child;
        if (!child->m_children.empty())
            if (TCustomNodeData* found = child->FindByObjectId(id))
                return found;
    }
    return nullptr;
}

TCustomNodeData* TCustomNodeData::FindByCaption(const std::string& caption) const {
    for (TCustomNodeData* child : m_children) {
        if (child->m_caption == caption)
            return child;
        if (!child->m_children.empty())
            if (TCustomNodeData* found = child->FindByCaption(caption))
                return found;
    }
    return nullptr;
}

void TCustomNodeData::AddToTree(TCustomNodeData* parent, INodeTreeView& view) {
    if (!parent || !parent->m_treeNode)
        return;
    // The tree node is bound before the children are added, because each child needs its parent's
    // tree node.
    m_treeNode = view.AddTreeNode(parent->m_treeNode, this);
    view.RefreshTree();
    for (TCustomNodeData* child : m_children)
        child->AddToTree(this, view);
}

bool TCustomNodeData::IsNumberInRange(std::int32_t number) const {
    // Both bounds are inclusive.
    return number >= m_minNumber && number <= GetMaxNumber();
}

bool TCustomNodeData::IsNumberUsed(std::int32_t number) const {
    return FindChildByNumber(number) != nullptr;
}

std::int32_t TCustomNodeData::FindFreeNumber() const {
    const std::int32_t maxNumber = GetMaxNumber();
    // An empty range, such as maximum 0 with minimum 1, gives -1.
    if (maxNumber < m_minNumber)
        return -1;
    // One pass over the children instead of one per candidate: folders of
    // up to 255 children are asked at every selection.
    std::vector<bool> used(static_cast<std::size_t>(maxNumber - m_minNumber) + 1, false);
    // With range 1..4 and children numbered 1, 2, 4 and 9, the flags are used, used, free, used; 9
    // lies outside the range and is ignored, so the answer is 3.
    for (const TCustomNodeData* child : m_children)
        if (child->m_number >= m_minNumber && child->m_number <= maxNumber)
            used[static_cast<std::size_t>(child->m_number - m_minNumber)] = true;
    for (std::size_t i = 0; i < used.size(); ++i)
        if (!used[i])
            return m_minNumber + static_cast<std::int32_t>(i);
    return -1;
}

std::string TCustomNodeData::ExpandCaption(std::int32_t number) const {
    TCaptionNumbers numbers;
    // A negative argument means the node's own number.
    numbers.ownNumber = number >= 0 ? number : m_number;
    if (m_parent)
        numbers.parentNumber = m_parent->m_number;
    if (m_ownerDevice) {
        numbers.ownerNumber = m_ownerDevice->m_number;
        if (m_ownerDevice->m_ownerDevice)
            numbers.ownerOwnerNumber = m_ownerDevice->m_ownerDevice->m_number;
    }
    return ExpandTemplate(m_captionTemplate, numbers);
}

void TCustomNodeData::AddChild(TCustomNodeData* child) {
    // AddChild does not set the child's m_parent.
    m_children.push_back(child);
}

std::int32_t TCustomNodeData::RemoveChild(TCustomNodeData* child, bool destroy) {
    const auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end())
        return -1;
    const auto index = static_cast<std::int32_t>(it - m_children.begin());
    m_children.erase(it);
    if (destroy) {
        // Cleared first, so the child's destructor does not call RemoveChild on this node again.
        child->m_parent = nullptr; // already detached
        delete child;
    }
    return index;
}

bool TCustomNodeData::HasAction(std::string_view name) const {
    return std::find(m_actions.begin(), m_actions.end(), name) != m_actions.end();
}

std::int32_t TCustomNodeData::GetSubDeviceId() const {
    if (!m_subDevice)
        return -1;
    std::int32_t id = 0;
    OleCheck(m_subDevice->GetId(&id));
    return id;
}

} // namespace config
