// TCustomNodeData: the configurator's in-memory mirror of one configuration
// object (or of a fixed folder without one).
//
// A node holds the values the property frames edit, the configurator
// actions allowed on it, the names of its frame class and its children's
// class, its icon, and reads itself from and writes itself back to its
// configuration object. Frames change fields in memory and set Modified;
// only Save writes to the platform.
//
// Construction runs in two steps, because the reading steps must reach the
// overrides of the concrete class: the C++ constructor of a concrete class
// sets its fixed settings (caption template, numbering range, child class,
// ...), then a creating function of NodeFactory.h runs the construction
// body (Construct and its device and folder forms), which reads the object
// or initialises a new one and finally appends the node to its parent's
// Children. A failure in the body destroys the node again, which detaches
// it from its parent.
//
// Ownership: a node owns its Children. Destroying a node destroys its whole
// subtree and detaches the node from its parent (unless the parent is the
// one being destroyed), so destroying a root destroys the tree exactly once.
// Parts (members of a zone) are never owned.
//
// Texts are UTF-8; the platform boundary converts them to and from UTF-16.
// Node data live on the configurator window's thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/ComPtr.h"
#include "config/NodeClass.h"
#include "host/korvath/KObjects.h"

class QObject;
class QTreeWidgetItem;
class QWidget;

namespace config {

class TCustomNodeData;
class TDrvNodeData;
class TPartNodeData;

// The tree view that shows node data, as AddToTree needs it; implemented by
// the configurator's tree controller.
class INodeTreeView {
public:
    virtual ~INodeTreeView() = default;
    // A new tree node under parent (top level for nullptr), appended after
    // its siblings, with data's caption as its text, data's image and data
    // as its data.
    virtual QTreeWidgetItem* AddTreeNode(QTreeWidgetItem* parent, TCustomNodeData* data) = 0;
    // Repaints the tree after a change made outside its own updates.
    virtual void RefreshTree() = 0;
};

// Names of the configurator actions a node may allow.
namespace action_name {
inline constexpr std::string_view kAdd = "actAdd";
inline constexpr std::string_view kDelete = "actDelete";
inline constexpr std::string_view kProperties = "actProperties";
} // namespace action_name

class TCustomNodeData {
public:
    virtual ~TCustomNodeData();
    TCustomNodeData(const TCustomNodeData&) = delete;
    TCustomNodeData& operator=(const TCustomNodeData&) = delete;

    // --- virtual operations -------------------------------------------
    // Defaults of a new object: the object's name, nonzero
    // number and type when there is an object, then a generated caption
    // when the caption is still empty. Errors are logged, not raised.
    virtual void InitNewData();
    // Removes the configuration object (device nodes) and clears Modified.
    // Raises on a failing platform call.
    virtual void DeleteData();
    // Writes the node to its object and clears Modified. Raises.
    virtual void SetData();
    virtual void SetMaxNumber(std::int32_t maxNumber);
    virtual std::int32_t GetMaxNumber() const;
    virtual void SetCaption(const std::string& caption);
    virtual std::string GetDescription() const;
    virtual TCustomNodeData* GetChild(std::int32_t index) const;
    // First direct child with that number; nullptr when none.
    virtual TCustomNodeData* FindChildByNumber(std::int32_t number) const;
    // Depth-first search of the subtree below this node (children in
    // order) by configuration-object id, resp. by exact caption.
    virtual TCustomNodeData* FindByObjectId(std::int32_t id) const;
    virtual TCustomNodeData* FindByCaption(const std::string& caption) const;
    // Construction body: see the class comment and NodeFactory.h.
    virtual void Construct(ComPtr<IKSubDevice> subDevice, bool isNew, TCustomNodeData* parent);
    // Shows the node and its subtree under parent's tree node (only when
    // the parent has one).
    virtual void AddToTree(TCustomNodeData* parent, INodeTreeView& view);
    virtual bool IsNumberInRange(std::int32_t number) const;
    virtual bool IsNumberUsed(std::int32_t number) const;
    // Lowest number of MinNumber..GetMaxNumber no child uses; -1 when none.
    virtual std::int32_t FindFreeNumber() const;
    // Reads the node from its object. Errors are logged, not raised.
    virtual void GetData();
    void Save() { SetData(); }
    void Delete() { DeleteData(); }
    // The caption the template gives for number (-1: the node's own).
    virtual std::string ExpandCaption(std::int32_t number) const;

    // --- tree structure -----------------------------------------------
    TCustomNodeData* Parent() const { return m_parent; }
    void SetParent(TCustomNodeData* parent) { m_parent = parent; }
    const std::vector<TCustomNodeData*>& Children() const { return m_children; }
    std::int32_t GetChildCount() const { return static_cast<std::int32_t>(m_children.size()); }
    // Appends child to Children (the node takes it over).
    void AddChild(TCustomNodeData* child);
    // Removes child from Children and destroys it when destroy is set;
    // answers its former index, -1 when it was not a child.
    std::int32_t RemoveChild(TCustomNodeData* child, bool destroy);
    TDrvNodeData* Driver() const { return m_driver; }
    void SetDriver(TDrvNodeData* driver) { m_driver = driver; }
    TCustomNodeData* OwnerDevice() const { return m_ownerDevice; }

    // --- zone membership ----------------------------------------------
    TPartNodeData* PartOf() const { return m_partOf; }
    void SetPartOf(TPartNodeData* part) { m_partOf = part; }
    // Members of a part node, in member order; not owned.
    std::vector<TCustomNodeData*>& Parts() { return m_parts; }
    const std::vector<TCustomNodeData*>& Parts() const { return m_parts; }
    std::int32_t PartKind() const { return m_partKind; }

    // --- values ---------------------------------------------------------
    const std::string& GetCaption() const { return m_caption; }
    std::int32_t Number() const { return m_number; }
    void SetNumber(std::int32_t number) { m_number = number; }
    bool Modified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }
    const std::string& CaptionTemplate() const { return m_captionTemplate; }
    const std::string& Description() const { return m_description; }
    std::int32_t ImageIndex() const { return m_imageIndex; }
    std::int32_t ObjectType() const { return m_objectType; }
    std::int32_t MinNumber() const { return m_minNumber; }
    std::int32_t MaxNumber() const { return m_maxNumber; }
    TNodeClassRef ChildClass() const { return m_childClass; }
    std::int32_t ChildType() const { return m_childType; }
    const std::vector<std::string>& Actions() const { return m_actions; }
    bool HasAction(std::string_view name) const;
    // Name of the frame class that edits the node (frame_class::...); empty
    // when none.
    const std::string& FrameClass() const { return m_frameClass; }

    // --- configuration object -------------------------------------------
    IKSubDevice* SubDevice() const { return m_subDevice.Get(); }
    // The object's id; -1 without an object.
    std::int32_t GetSubDeviceId() const;

    // --- configurator bindings (not owned) --------------------------------
    QTreeWidgetItem* TreeNode() const { return m_treeNode; }
    void SetTreeNode(QTreeWidgetItem* node) { m_treeNode = node; }
    // The property frame currently shown for the node; created by the
    // window, destroyed by the tree controller.
    QWidget* Frame() const { return m_frame; }
    void SetFrame(QWidget* frame) { m_frame = frame; }
    QObject* Component() const { return m_component; }
    void SetComponent(QObject* component) { m_component = component; }
    const std::string& ComponentName() const { return m_componentName; }

protected:
    // Fixed settings come from the concrete class's constructor; nothing
    // is read here.
    TCustomNodeData();

    // The number (when not 0) and type of a new object's configuration
    // object. Raises.
    void TakeNewObjectIdentity();
    // The object's name (UTF-8); the one read by the construction step is
    // used once instead of asking the platform again. Raises.
    std::string ReadObjectName();

    std::string m_caption;
    std::int32_t m_number = 0;
    QTreeWidgetItem* m_treeNode = nullptr;
    QObject* m_component = nullptr;
    std::string m_componentName;
    QWidget* m_frame = nullptr;
    bool m_modified = false;
    std::string m_frameClass;
    std::int32_t m_imageIndex = 0;
    ComPtr<IKSubDevice> m_subDevice;
    std::string m_captionTemplate;
    std::vector<TCustomNodeData*> m_children;
    TDrvNodeData* m_driver = nullptr;
    TCustomNodeData* m_ownerDevice = nullptr;
    TPartNodeData* m_partOf = nullptr;
    std::vector<TCustomNodeData*> m_parts;
    std::int32_t m_partKind = 0;
    std::vector<std::string> m_actions;
    TNodeClassRef m_childClass = nullptr;
    std::int32_t m_childType = 0;
    std::string m_description;
    std::int32_t m_maxNumber = 0;
    std::int32_t m_minNumber = 0;
    TCustomNodeData* m_parent = nullptr;
    std::int32_t m_objectType = 0;

private:
    // The name the construction read to tell a new object from a stored
    // one, until a reading step takes it.
    std::optional<std::string> m_constructionName;
    // Set while the node destroys its children, so they do not detach
    // themselves from a list that is going away.
    bool m_destroying = false;
};

} // namespace config
