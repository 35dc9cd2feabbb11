#pragma once
// Opening a secondary window: show it fully transparent, then thirteen steps of opacity
// 0, 20, ... 240 with 25 ms pauses (processing events), then fully opaque.

class QWidget;

void FadeIn(QWidget* window);
