#pragma once

#include <QWidget>

class QLabel;

// Stands where a page of another part of the application goes until that part is built in
// (the embedded chat surface, the operation settings page): a centred name on an empty page.
class MainWindowPlaceholderPage : public QWidget {
    Q_OBJECT

public:
    MainWindowPlaceholderPage(const QString& objectName, const QString& caption, QWidget* parent = nullptr);
    QLabel* caption() const { return m_caption; }

private:
    QLabel* m_caption = nullptr;
};
