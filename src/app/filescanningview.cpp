/*
 * An empty page on ViewWidget, with no widgets of its own.
 */
#include "app/filescanningview.h"

FileScanningView::FileScanningView(QWidget *parent) : ViewWidget(parent)
{}
