#pragma once

#include <QAccessible>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <algorithm>

// What a screen reader learns of widgets through their accessible interfaces, read in-process.
namespace AccessibleReading {

// What a screen reader reads of a node: its name, else (a text that reads as itself) its text.
inline QString readOf(QAccessibleInterface* node) {
    if (!node)
        return {};
    const QString name = node->text(QAccessible::Name);
    if (!name.isEmpty())
        return name;
    QAccessibleTextInterface* text = node->textInterface();
    return text ? text->text(0, text->characterCount()) : QString();
}

// What a reader says first of a focused control: its name, or the first words of its text.
inline QString firstSaidOf(QWidget* widget) {
    QAccessibleInterface* node = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    if (!node)
        return {};
    if (const QString name = node->text(QAccessible::Name); !name.isEmpty())
        return name;
    QAccessibleTextInterface* text = node->textInterface();
    const QString start = text ? text->text(0, std::min(text->characterCount(), 40)) : QString();
    return start.section(QLatin1Char('\n'), 0, 0).left(16).trimmed();
}

// The names of the widgets that say they are the current one (checked or selected).
inline QStringList currentNames(const QList<QWidget*>& widgets) {
    QStringList names;
    for (QWidget* widget : widgets) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
        if (node && (node->state().checked || node->state().selected))
            names << node->text(QAccessible::Name);
    }
    return names;
}

struct List {
    QAccessible::Role role = QAccessible::NoRole;
    QList<QAccessible::Role> itemRoles;
    QStringList itemNames;
};

// The list a row belongs to, as its accessible parent reads it: its role, and its items'
// roles and names in the order they are read.
inline List listOf(QWidget* row) {
    List list;
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(row);
    QAccessibleInterface* parent = item ? item->parent() : nullptr;
    if (!parent)
        return list;
    list.role = parent->role();
    for (int i = 0; i < parent->childCount(); ++i) {
        QAccessibleInterface* child = parent->child(i);
        if (!child || child->state().invisible)
            continue;
        list.itemRoles << child->role();
        list.itemNames << child->text(QAccessible::Name);
    }
    return list;
}

// A question and a reply with a paragraph, a table and a closing line: the conversation the
// screen-reader tests store, and the texts of the reply a reader meets, in reading order.
inline QString tableQuestion() {
    return QStringLiteral("端口怎么设置？");
}
inline QString tableReply() {
    return QStringLiteral("按下表设置。\n\n| 名称 | 值 |\n| --- | --- |\n| 端口 | 8080 |\n| 线程 | 4 |\n\n改完重启。");
}
inline QStringList tableReplyReading() {
    return {QStringLiteral("按下表设置。"), QStringLiteral("名称"), QStringLiteral("值"), QStringLiteral("端口"),
            QStringLiteral("8080"),         QStringLiteral("线程"), QStringLiteral("4"),  QStringLiteral("改完重启。")};
}

// A long reply as a model streams it, cut into pieces of `piece` characters: sections of a
// paragraph, a table and a code block, about `length` characters in all (each section makes new
// texts, cells and cards as it comes).
inline QStringList streamedReplyPieces(qsizetype length, qsizetype piece = 40) {
    QString text;
    for (int n = 1; text.size() < length; ++n)
        text += QStringLiteral("第 %1 节：这一节说明 **配置文件** 的用法，以及服务如何读取它。\n\n"
                               "| 名称 | 值 |\n| --- | --- |\n| 端口 | 80%1 |\n| 线程 | %1 |\n\n"
                               "```bash\nservice --port 80%1\n```\n\n")
                    .arg(n);
    text.truncate(length);
    QStringList pieces;
    for (qsizetype at = 0; at < text.size(); at += piece)
        pieces << text.mid(at, piece);
    return pieces;
}

// The first of `expected` that `read` does not hold after the ones before it; empty when all of
// them are read in that order.
inline QString firstNotReadInOrder(const QStringList& read, const QStringList& expected) {
    qsizetype at = 0;
    for (const QString& text : expected) {
        const qsizetype found = read.indexOf(text, at);
        if (found < 0)
            return text;
        at = found + 1;
    }
    return {};
}

}  // namespace AccessibleReading
