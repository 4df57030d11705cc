// A window with an alpha channel that paints itself half transparent: what blur behind is for.
#pragma once

#include <QPainter>
#include <QRasterWindow>
#include <QSurfaceFormat>

class TranslucentWindow : public QRasterWindow {
public:
    // Dark and a little blue, so that what shows through it can be told from what is around it.
    static constexpr QRgb kTint = qRgba(40, 40, 60, 120);

    TranslucentWindow()
    {
        QSurfaceFormat format = requestedFormat();
        format.setAlphaBufferSize(8);
        setFormat(format);
        resize(240, 160);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(QPoint(), size()), QColor::fromRgba(kTint));
    }
};
