#pragma once
// A small collection file and outlines of the model and of the tree control, so that a test can state the
// expected shape in one line and see at once whether view and model agree.

#include "compose/template_tree_ctrl.h"
#include "core/tree.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// root
//   Папка (expanded) { Первый, Второй }
//   Вторая папка { Вложенная { Третий } }
//   Верхний
struct SampleIds {
    std::int32_t folder1 = 0, first = 0, second = 0, folder2 = 0, nested = 0, third = 0, top = 0;
};

inline SampleIds WriteSampleTree(const QString& path)
{
    Tree t;
    SampleIds ids;
    ids.folder1 = t.AddFolder(1, QStringLiteral("Папка"));
    t.SetExpanded(ids.folder1, 1);
    ids.first = t.AddItem(ids.folder1, QStringLiteral("Первый"), QStringLiteral("Перескажи [*текст*] кратко"));
    ids.second = t.AddItem(ids.folder1, QStringLiteral("Второй"), QStringLiteral("текст второго"));
    ids.folder2 = t.AddFolder(1, QStringLiteral("Вторая папка"));
    ids.nested = t.AddFolder(ids.folder2, QStringLiteral("Вложенная"));
    ids.third = t.AddItem(ids.nested, QStringLiteral("Третий"), QStringLiteral("текст третьего"));
    ids.top = t.AddItem(1, QStringLiteral("Верхний"), QStringLiteral("текст верхнего"));
    WriteTreeBin1(t, path);
    return ids;
}

// "Папка{Первый,Второй},Вторая папка{Вложенная{Третий}},Верхний"; empty folders show "{}".
inline QString ModelOutline(const Tree::NodePtr& folder)
{
    QStringList parts;
    for (const Tree::NodePtr& n : folder->children)
        parts << (n->IsFolder() ? n->name + u'{' + ModelOutline(n) + u'}' : n->name);
    return parts.join(u',');
}

inline QString ModelOutline(const Tree& tree) { return ModelOutline(tree.root); }

// The same from the items; an item whose id names no node of that name or kind is marked with '!'.
inline QString ViewOutline(const CMyTreeCtrl& ctrl, const QTreeWidgetItem* parent)
{
    QStringList parts;
    for (int i = 0; i < parent->childCount(); ++i) {
        const QTreeWidgetItem* item = parent->child(i);
        const auto node = ctrl.Model().FindById(CMyTreeCtrl::ItemId(item));
        const bool folderImage = CMyTreeCtrl::ItemImage(item) != TreeImageElement;
        QString part = item->text(0);
        if (!node || node->name != item->text(0) || node->IsFolder() != folderImage)
            part += u'!';
        if (folderImage)
            part += u'{' + ViewOutline(ctrl, item) + u'}';
        parts << part;
    }
    return parts.join(u',');
}

inline QString ViewOutline(const CMyTreeCtrl& ctrl) { return ViewOutline(ctrl, ctrl.invisibleRootItem()); }

inline QString FileOutline(const QString& path)
{
    Tree t;
    if (!t.Load(path))
        return QStringLiteral("<unreadable>");
    return ModelOutline(t);
}
