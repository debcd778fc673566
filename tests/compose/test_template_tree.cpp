/*
 * Tests the tree control for a template or prompt collection and checks that its view items, its
 * model and the saved data file stay in step. The fixture writes a sample tree to queries.dat,
 * loads it into a Templates control and keeps the sample's node ids. Outlines compare the three
 * layers as text, with braces around a folder's children. Drops go through the control's drop
 * target in the order a real drag uses: select the dragged item, name the source tree, set the
 * highlight, send a drag-over that records the modifier keys, then drop.
 */
#include "compose/dlg_add_rename.h"
#include "compose/template_tree_ctrl.h"
#include "core/damaged_file.h"
#include "test_template_tree_fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

namespace {

// Gives each test a fresh temporary folder with the sample file and a control already loaded from
// it.
class TemplateTreeTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        dataPath = dir.path() + u'/';
        ids = WriteSampleTree(dataPath + QStringLiteral("queries.dat"));
        // A Templates control reads queries.dat in this folder, and a Prompts control reads
        // prompts.dat.
        ctrl = std::make_unique<CMyTreeCtrl>(CMyTreeCtrl::Collection::Templates, dataPath);
        ctrl->LoadTree(0);
        // DragSourceTree is shared by every control. Clearing it keeps a control from an earlier
        // test, now destroyed, from counting as a drag's source.
        DragSourceTree() = nullptr;
    }

    QTreeWidgetItem* Item(std::int32_t id) { return ctrl->FindItem(id); }

    // The drop of the selected item onto target, as the drop target sees it after a drag-over.
    bool Drop(std::int32_t dragged, std::int32_t target, bool shift = false)
    {
        ctrl->SelectItem(Item(dragged));
        DragSourceTree() = ctrl.get();
        ctrl->SetDropHighlight(Item(target));
        // Far from every edge, so the drag-over does not scroll or change the highlight.
        ctrl->resize(400, 400);
        // The drop reads the modifier keys recorded by this drag-over, which is how a Shift drop
        // differs from a plain one.
        ctrl->DropTarget().OnDragOver(ctrl.get(), QPoint(200, 2000), shift ? Qt::ShiftModifier : Qt::NoModifier);
        return ctrl->DropTarget().OnDrop();
    }

    QString File() const { return FileOutline(dataPath + QStringLiteral("queries.dat")); }

    QTemporaryDir dir;
    QString dataPath;
    SampleIds ids;
    std::unique_ptr<CMyTreeCtrl> ctrl;
};

// "Папка" holds two elements, "Вторая папка" holds the folder "Вложенная" with one element, and
// "Верхний" is an element at the top.
const QString kSample = QStringLiteral("Папка{Первый,Второй},Вторая папка{Вложенная{Третий}},Верхний");

} // namespace

TEST_F(TemplateTreeTest, LoadFillsItemsInModelOrderWithImagesAndExpandedFolders)
{
    // LoadTree returns the item with the given id, and 999, which no node has, gives null.
    QTreeWidgetItem* match = ctrl->LoadTree(ids.third);
    ASSERT_TRUE(match);
    EXPECT_EQ(CMyTreeCtrl::ItemId(match), ids.third);
    EXPECT_EQ(ViewOutline(*ctrl), kSample);
    // Folder images follow the stored expand state: the first folder is stored open, the second
    // closed.
    EXPECT_EQ(CMyTreeCtrl::ItemImage(Item(ids.folder1)), TreeImageFolderOpen);
    EXPECT_TRUE(Item(ids.folder1)->isExpanded());
    EXPECT_EQ(CMyTreeCtrl::ItemImage(Item(ids.folder2)), TreeImageFolderClosed);
    EXPECT_FALSE(Item(ids.folder2)->isExpanded());
    EXPECT_EQ(CMyTreeCtrl::ItemImage(Item(ids.top)), TreeImageElement);
    EXPECT_EQ(ctrl->LoadTree(999), nullptr);
}

TEST_F(TemplateTreeTest, UnreadableFileLeavesTheControlEmptyAndIsKeptAsACopy)
{
    const QString path = dataPath + QStringLiteral("queries.dat");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Bytes the loader rejects, written over the sample file.
    f.write("TREEBIN1\x02\x00\x00\x00", 12);
    f.close();
    CMyTreeCtrl fresh(CMyTreeCtrl::Collection::Templates, dataPath);
    EXPECT_EQ(fresh.LoadTree(ids.first), nullptr);
    EXPECT_FALSE(fresh.Loaded());
    EXPECT_EQ(fresh.topLevelItemCount(), 0);
    // The damaged bytes are kept as exactly one copy, byte for byte.
    ASSERT_EQ(DamagedCopiesOf(path).size(), 1);
    QFile check(DamagedCopiesOf(path)[0]);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("TREEBIN1\x02\x00\x00\x00", 12));
    // The damaged bytes are safe: the control's changes start a new file.
    ASSERT_TRUE(fresh.AddItem(ElementTypeElement, QStringLiteral("новый")));
    EXPECT_TRUE(fresh.SaveTree());
    // Saving does not make a second copy.
    EXPECT_EQ(DamagedCopiesOf(path).size(), 1);
}

TEST_F(TemplateTreeTest, MissingFileGivesAnEmptyTreeThatSavesANewFile)
{
    CMyTreeCtrl prompts(CMyTreeCtrl::Collection::Prompts, dataPath);
    // No prompts.dat exists, so the tree is empty and the save creates the file. An empty folder
    // is written as "Папка{}".
    EXPECT_EQ(prompts.LoadTree(0), nullptr);
    QTreeWidgetItem* added = prompts.AddItem(ElementTypeFolderNext, QStringLiteral("Папка"));
    ASSERT_TRUE(added);
    ASSERT_TRUE(prompts.SaveTree());
    EXPECT_EQ(FileOutline(dataPath + QStringLiteral("prompts.dat")), QStringLiteral("Папка{}"));
}

TEST_F(TemplateTreeTest, AddPlacesTheNewNodeByTypeAndSelection)
{
    struct Case {
        const char* what;
        std::int32_t SampleIds::*selected; // null: nothing selected
        int type;
        const char* outline; // expected; null: nothing added
    };
    // A folder-next node follows the selected element inside its folder, or follows a selected
    // folder. A nested folder goes last in the selected folder. An element follows a selected
    // element or goes last in a selected folder. With nothing selected, elements and folders go
    // last at the top, while a nested folder is refused. An unknown type adds nothing.
    const Case cases[] = {
        {"folder next to an element in a folder", &SampleIds::first, ElementTypeFolderNext,
         "Папка{Первый,Н{},Второй},Вторая папка{Вложенная{Третий}},Верхний"},
        {"folder next to a folder", &SampleIds::folder1, ElementTypeFolderNext,
         "Папка{Первый,Второй},Н{},Вторая папка{Вложенная{Третий}},Верхний"},
        {"folder nested in a folder", &SampleIds::folder2, ElementTypeFolderNested,
         "Папка{Первый,Второй},Вторая папка{Вложенная{Третий},Н{}},Верхний"},
        {"element after an element", &SampleIds::first, ElementTypeElement,
         "Папка{Первый,Н,Второй},Вторая папка{Вложенная{Третий}},Верхний"},
        {"element into a folder", &SampleIds::nested, ElementTypeElement,
         "Папка{Первый,Второй},Вторая папка{Вложенная{Третий,Н}},Верхний"},
        {"element at the top", nullptr, ElementTypeElement,
         "Папка{Первый,Второй},Вторая папка{Вложенная{Третий}},Верхний,Н"},
        {"folder at the top", nullptr, ElementTypeFolderNext,
         "Папка{Первый,Второй},Вторая папка{Вложенная{Третий}},Верхний,Н{}"},
        {"nested folder without a selection", nullptr, ElementTypeFolderNested, nullptr},
        {"unknown type", &SampleIds::folder1, 7, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reloads the sample, so every case starts from kSample.
        ctrl->LoadTree(0);
        // Cleared so the cases without a selection really have none.
        ctrl->setCurrentItem(nullptr);
        if (c.selected)
            ctrl->SelectItem(Item(ids.*c.selected));
        QTreeWidgetItem* added = ctrl->AddItem(c.type, QStringLiteral("Н"));
        if (!c.outline) {
            EXPECT_EQ(added, nullptr);
            EXPECT_EQ(ViewOutline(*ctrl), kSample);
            EXPECT_EQ(ModelOutline(ctrl->Model()), kSample);
            continue;
        }
        ASSERT_TRUE(added);
        EXPECT_EQ(ViewOutline(*ctrl), QString::fromUtf8(c.outline));
        EXPECT_EQ(ModelOutline(ctrl->Model()), QString::fromUtf8(c.outline));
        EXPECT_EQ(ctrl->SelectedItem(), added);
        const auto node = ctrl->Model().FindById(CMyTreeCtrl::ItemId(added));
        ASSERT_TRUE(node);
        // An element gets a marker built from its name, " [* Н *]", as its text, and a folder gets
        // no text.
        EXPECT_EQ(node->text, c.type == ElementTypeElement ? QStringLiteral(" [* Н *]") : QString());
    }
}

TEST_F(TemplateTreeTest, DropsMoveNodesInModelViewAndFile)
{
    struct Case {
        const char* what;
        std::int32_t SampleIds::*dragged;
        std::int32_t SampleIds::*target;
        bool shift;
        const char* outline;
    };
    // An element dropped on a folder becomes its first child, and one dropped on an element
    // follows it. A folder follows another folder without Shift and becomes its first child with
    // Shift. A folder dropped with Shift on an element still follows it.
    const Case cases[] = {
        {"element onto a folder becomes its first child", &SampleIds::top, &SampleIds::folder1, false,
         "Папка{Верхний,Первый,Второй},Вторая папка{Вложенная{Третий}}"},
        {"element onto an element follows it", &SampleIds::first, &SampleIds::top, false,
         "Папка{Второй},Вторая папка{Вложенная{Третий}},Верхний,Первый"},
        {"folder onto a folder without Shift follows it", &SampleIds::folder1, &SampleIds::folder2, false,
         "Вторая папка{Вложенная{Третий}},Папка{Первый,Второй},Верхний"},
        {"folder onto a folder with Shift goes inside, first", &SampleIds::folder2, &SampleIds::folder1, true,
         "Папка{Вторая папка{Вложенная{Третий}},Первый,Второй},Верхний"},
        {"folder with Shift onto an element follows it", &SampleIds::nested, &SampleIds::second, true,
         "Папка{Первый,Второй,Вложенная{Третий}},Вторая папка{},Верхний"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops save the file, so each case rewrites the sample before reloading.
        WriteSampleTree(dataPath + QStringLiteral("queries.dat"));
        ctrl->LoadTree(0);
        const std::int32_t dragged = ids.*c.dragged;
        EXPECT_TRUE(Drop(dragged, ids.*c.target, c.shift));
        EXPECT_EQ(ViewOutline(*ctrl), QString::fromUtf8(c.outline));
        EXPECT_EQ(ModelOutline(ctrl->Model()), QString::fromUtf8(c.outline));
        EXPECT_EQ(File(), QString::fromUtf8(c.outline));
        // The moved node is selected at its new place, and exactly one item carries its id.
        ASSERT_TRUE(ctrl->SelectedItem());
        EXPECT_EQ(CMyTreeCtrl::ItemId(ctrl->SelectedItem()), dragged);
        EXPECT_EQ(ctrl->DropTarget().LastDropItem(), ctrl->SelectedItem());
        // A folder that was open is open at its new place.
        EXPECT_EQ(ctrl->SelectedItem()->isExpanded(), ctrl->Model().FindById(dragged)->expanded == 1);
        // Counting the items that carry the dragged id catches a copy left behind at the old
        // place.
        int carriers = 0;
        for (QTreeWidgetItemIterator it(ctrl.get()); *it; ++it)
            carriers += CMyTreeCtrl::ItemId(*it) == dragged;
        EXPECT_EQ(carriers, 1);
    }
}

TEST_F(TemplateTreeTest, ElementDroppedIntoAFolderOpensIt)
{
    // "Вторая папка" is closed in the sample, and the dropped element opens it in the view, the
    // image and the model.
    EXPECT_TRUE(Drop(ids.top, ids.folder2));
    EXPECT_EQ(CMyTreeCtrl::ItemImage(Item(ids.folder2)), TreeImageFolderOpen);
    EXPECT_TRUE(Item(ids.folder2)->isExpanded());
    EXPECT_EQ(ctrl->Model().FindById(ids.folder2)->expanded, 1);
}

TEST_F(TemplateTreeTest, FolderNeverDropsOntoItselfOrItsOwnContent)
{
    struct Case {
        std::int32_t SampleIds::*target;
        bool shift;
        bool accepted;
    };
    // Onto itself the drop is refused. Into its own content the drop is accepted but moves
    // nothing, with or without Shift, so every case leaves view, model and file as the sample.
    const Case cases[] = {
        {&SampleIds::folder2, false, false}, // onto itself: refused
        {&SampleIds::nested, false, true}, // into its own content: accepted, nothing moves
        {&SampleIds::nested, true, true},
        {&SampleIds::third, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ids.*c.target);
        ctrl->LoadTree(0);
        EXPECT_EQ(Drop(ids.folder2, ids.*c.target, c.shift), c.accepted);
        EXPECT_EQ(ViewOutline(*ctrl), kSample);
        EXPECT_EQ(ModelOutline(ctrl->Model()), kSample);
        EXPECT_EQ(File(), kSample);
    }
}

TEST_F(TemplateTreeTest, DropsWithoutAnItemOrFromElsewhereAreRefused)
{
    // No drop-highlighted item.
    ctrl->SelectItem(Item(ids.first));
    DragSourceTree() = ctrl.get();
    // Outside the viewport the drag-over finds no item, and the highlight is then cleared as well.
    ctrl->DropTarget().OnDragOver(ctrl.get(), QPoint(-50, -50), Qt::NoModifier);
    ctrl->SetDropHighlight(nullptr);
    EXPECT_FALSE(ctrl->DropTarget().OnDrop());

    // No template tree has started a drag yet.
    CMyTreeCtrl other(CMyTreeCtrl::Collection::Templates, dataPath);
    other.LoadTree(0);
    DragSourceTree() = nullptr;
    // Set both before and after the drag-over, because a drag-over sets the highlight to the item
    // under its point.
    other.SetDropHighlight(other.FindItem(ids.folder2));
    other.DropTarget().OnDragOver(&other, QPoint(-50, -50), Qt::NoModifier);
    other.SetDropHighlight(other.FindItem(ids.folder2));
    EXPECT_FALSE(other.DropTarget().OnDrop());

    // A drag started in another tree control: its ids mean nothing here.
    ctrl->SelectItem(Item(ids.top));
    // The source is a different control, so the drop onto other is refused even with a highlighted
    // target.
    DragSourceTree() = ctrl.get();
    other.DropTarget().OnDragOver(&other, QPoint(-50, -50), Qt::NoModifier);
    other.SetDropHighlight(other.FindItem(ids.folder2));
    EXPECT_FALSE(other.DropTarget().OnDrop());

    EXPECT_EQ(ViewOutline(*ctrl), kSample);
    EXPECT_EQ(ViewOutline(other), kSample);
    EXPECT_EQ(File(), kSample);
}

TEST_F(TemplateTreeTest, MovedFolderKeepsItsContentWithIds)
{
    // The folder follows the top element, and its content moves with it with ids and images
    // intact.
    ASSERT_TRUE(Drop(ids.folder2, ids.top));
    QTreeWidgetItem* moved = ctrl->SelectedItem();
    ASSERT_EQ(moved->childCount(), 1);
    EXPECT_EQ(CMyTreeCtrl::ItemId(moved->child(0)), ids.nested);
    ASSERT_EQ(moved->child(0)->childCount(), 1);
    EXPECT_EQ(CMyTreeCtrl::ItemId(moved->child(0)->child(0)), ids.third);
    EXPECT_EQ(CMyTreeCtrl::ItemImage(moved->child(0)->child(0)), TreeImageElement);
    // The moved node can be moved again.
    EXPECT_TRUE(Drop(ids.third, ids.folder1));
    EXPECT_EQ(ModelOutline(ctrl->Model()),
              QStringLiteral("Папка{Третий,Первый,Второй},Верхний,Вторая папка{Вложенная{}}"));
}

TEST_F(TemplateTreeTest, DragOverNearAnEdgeScrollsOneLine)
{
    // Sixty extra rows make the list taller than the 120-pixel view, so it can scroll.
    for (int i = 0; i < 60; ++i)
        ctrl->AddItem(ElementTypeElement, QStringLiteral("строка %1").arg(i));
    ctrl->resize(200, 120);
    ctrl->show();
    ctrl->scrollToTop();
    QScrollBar* bar = ctrl->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 2);
    // Starting at 1 leaves room to scroll one line in either direction.
    bar->setValue(1);
    const int bottom = ctrl->viewport()->height() - 5;
    // Five pixels above the viewport's bottom counts as the edge and scrolls one line down, from 1
    // to 2.
    ctrl->DropTarget().OnDragOver(ctrl.get(), QPoint(50, bottom), Qt::NoModifier);
    EXPECT_EQ(bar->value(), 2);
    ctrl->DropTarget().OnDragOver(ctrl.get(), QPoint(50, 5), Qt::NoModifier);
    // Two drag-overs at the top edge take the value from 2 back to 0, one line each.
    ctrl->DropTarget().OnDragOver(ctrl.get(), QPoint(50, 5), Qt::NoModifier);
    EXPECT_EQ(bar->value(), 0);
    // Away from the edges nothing scrolls and the item under the cursor is highlighted.
    ctrl->DropTarget().OnDragOver(ctrl.get(), QPoint(50, 40), Qt::ShiftModifier);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(ctrl->DropHighlight(), ctrl->itemAt(QPoint(50, 40)));
    // KeyState keeps the modifiers of the latest drag-over.
    EXPECT_EQ(ctrl->DropTarget().KeyState(), Qt::ShiftModifier);
}

TEST_F(TemplateTreeTest, ExpandAndCollapseAreStoredInTheModel)
{
    // Expanding or collapsing an item is written to the model at once and changes its image.
    Item(ids.folder1)->setExpanded(false);
    EXPECT_EQ(ctrl->Model().FindById(ids.folder1)->expanded, 0);
    EXPECT_EQ(CMyTreeCtrl::ItemImage(Item(ids.folder1)), TreeImageFolderClosed);
    Item(ids.folder2)->setExpanded(true);
    EXPECT_EQ(ctrl->Model().FindById(ids.folder2)->expanded, 1);
    EXPECT_EQ(CMyTreeCtrl::ItemImage(Item(ids.folder2)), TreeImageFolderOpen);
    // After a save and a load into a new control, the expand states survive.
    ASSERT_TRUE(ctrl->SaveTree());
    CMyTreeCtrl again(CMyTreeCtrl::Collection::Templates, dataPath);
    again.LoadTree(0);
    EXPECT_FALSE(again.FindItem(ids.folder1)->isExpanded());
    EXPECT_TRUE(again.FindItem(ids.folder2)->isExpanded());
}
