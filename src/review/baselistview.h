#pragma once

#include <QListView>

// The base of every list of the program: per-pixel scrolling, no frame, no focus rectangle.
class BaseListView : public QListView
{
    Q_OBJECT

public:
    explicit BaseListView(QWidget *parent = nullptr);
};
