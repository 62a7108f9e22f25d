/*
 * Records what a QPainter draws instead of rasterising it, so tests can inspect colours, positions
 * and stacking. QPainter gets the engine from paintEngine(), reports state changes through
 * updateState, then calls the draw methods, which store each item with the current transform and
 * colour applied. Fills and texts share one order counter, which lets fillBehind relate the two
 * lists.
 */
#include "tests/viewer/drawrecorder.h"

#include <QPaintEngineState>
#include <QTextItem>

namespace talvo::test {

class DrawRecorder::Engine : public QPaintEngine {
public:
    // Claiming all features makes QPainter pass transforms and brushes on as state rather than
    // emulating them.
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) { }

    // Nothing is cleared here, so records and order numbers carry on across successive painters.
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState& state) override
    {
        // Values whose dirty flag is unset keep their last recorded setting.
        if (state.state() & DirtyPen)
            m_pen = state.pen().color();
        if (state.state() & DirtyBrush)
            m_brush = state.brush().color();
        if (state.state() & DirtyTransform)
            m_transform = state.transform();
    }
    void drawRects(const QRectF* rects, int count) override
    {
        // mapRect gives the bounding box, so a rotated rectangle is stored larger than drawn.
        for (int i = 0; i < count; ++i)
            fills.push_back({m_transform.mapRect(rects[i]), m_brush, m_order++});
    }
    void drawRects(const QRect* rects, int count) override
    {
        for (int i = 0; i < count; ++i)
            fills.push_back({m_transform.mapRect(QRectF(rects[i])), m_brush, m_order++});
    }
    void drawTextItem(const QPointF& at, const QTextItem& item) override
    {
        texts.push_back({item.text(), m_transform.map(at), m_pen, item.font(), m_order++});
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { }

    std::vector<DrawnFill> fills;
    std::vector<DrawnText> texts;

private:
    QColor m_pen;
    QColor m_brush;
    QTransform m_transform;
    int m_order = 0;
};

DrawRecorder::DrawRecorder(QSize size) : m_size(size), m_engine(std::make_unique<Engine>())
{
}

DrawRecorder::~DrawRecorder() = default;

QPaintEngine* DrawRecorder::paintEngine() const
{
    return m_engine.get();
}

const std::vector<DrawnFill>& DrawRecorder::fills() const
{
    return m_engine->fills;
}

const std::vector<DrawnText>& DrawRecorder::texts() const
{
    return m_engine->texts;
}

const DrawnFill* DrawRecorder::fillBehind(const DrawnText& text) const
{
    const DrawnFill* behind = nullptr;
    for (const DrawnFill& fill : m_engine->fills) {
        // The position is the baseline origin, so the probe moves one unit right and up, into the
        // text. Fills are stored in drawing order, so the last match is the topmost.
        if (fill.order < text.order && fill.rect.contains(text.at + QPointF(1, -1)))
            behind = &fill;
    }
    return behind;
}

int DrawRecorder::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth:
        return m_size.width();
    case PdmHeight:
        return m_size.height();
    case PdmWidthMM:
        // At 96 dpi, 960 pixels are 10 inches, or 254 mm; integer division truncates.
        return m_size.width() * 254 / 960;
    case PdmHeightMM:
        return m_size.height() * 254 / 960;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return 96;
    case PdmDepth:
        return 32;
    case PdmNumColors:
        return 0x7fffffff;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
    default:
        return 0;
    }
}

}  // namespace talvo::test
