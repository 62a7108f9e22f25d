// A paint device that keeps what is drawn on it instead of pixels: each filled rectangle with its
// colour, each text with its pen colour and font. A widget rendered onto it tells which texts
// it drew where, in which colours and fonts, without reading pixels.
#pragma once

#include <QColor>
#include <QFont>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <memory>
#include <vector>

namespace talvo::test {

struct DrawnFill {
    QRectF rect;  // in device coordinates
    QColor colour;
    int order = 0;  // among everything drawn
};

struct DrawnText {
    QString text;
    QPointF at;  // baseline start, in device coordinates
    QColor pen;
    QFont font;
    int order = 0;
};

class DrawRecorder : public QPaintDevice {
public:
    explicit DrawRecorder(QSize size);
    ~DrawRecorder() override;

    QPaintEngine* paintEngine() const override;
    const std::vector<DrawnFill>& fills() const;
    const std::vector<DrawnText>& texts() const;
    // The last fill drawn before `text` that covers its start: the background it was drawn on.
    const DrawnFill* fillBehind(const DrawnText& text) const;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    class Engine;
    QSize m_size;
    std::unique_ptr<Engine> m_engine;
};

}  // namespace talvo::test
