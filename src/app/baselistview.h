#pragma once

#include <QListView>

// The base of every list in the program: per-pixel scrolling and no frame.
class BaseListView : public QListView
{
    Q_OBJECT

public:
    explicit BaseListView(QWidget *parent = nullptr);
};
