#pragma once

#include "kit/viewwidget.h"

// A page with no content of its own; nothing creates it.
class FileScanningView : public ViewWidget
{
    Q_OBJECT

public:
    explicit FileScanningView(QWidget *parent = nullptr);
};
