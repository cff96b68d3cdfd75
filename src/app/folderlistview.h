#pragma once

#include "review/baselistview.h"

// The collected folders as a wrapping grid of folder icons, picked by clicking.
class FolderListView : public BaseListView
{
    Q_OBJECT

public:
    explicit FolderListView(QWidget *parent = nullptr);
};
