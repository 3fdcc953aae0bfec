#include "TabBarView.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>

#include <algorithm>

namespace shell {

namespace {

// The tab's close button, painted here so that it looks the same under the strip's style sheet.
class TabCloseButton : public QAbstractButton {
public:
    explicit TabCloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
        setToolTip(TabBarView::tr("Close Tab"));
        setAttribute(Qt::WA_Hover);
        resize(sizeHint());
    }
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            QColor back = palette().color(QPalette::Mid);
            back.setAlphaF(isDown() ? 0.8f : 0.5f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(back);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
        }
        QPen pen(palette().color(QPalette::ButtonText), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const QRectF cross = QRectF(rect()).adjusted(5, 5, -5, -5);
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.topRight(), cross.bottomLeft());
    }
};

// Titles come from the service: a "&" in one would otherwise turn the next letter into a shortcut.
QString labelText(const QString& title) { return QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Tooltips that look like markup are drawn as markup: say outright that this one is plain text.
QString plainToolTip(const QString& text) {
    return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace

TabBarView::TabBarView(QWidget* parent) : QTabBar(parent) {
    setMovable(true);
    setExpanding(true);
    setElideMode(Qt::ElideRight);
    setUsesScrollButtons(true);
    setDocumentMode(true);
    setDrawBase(false);
    setMouseTracking(true); // hover decides which tab shows its close button
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TabBarView::setTabTitle(int index, const QString& title) {
    setTabText(index, labelText(title));
    setTabToolTip(index, plainToolTip(title));
}

QTabBar::ButtonPosition TabBarView::closeButtonPosition() const {
    return static_cast<QTabBar::ButtonPosition>(
        style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, this));
}

QSize TabBarView::tabSizeHint(int index) const {
    // Equal shares of the bar's width; the title elides within its share.
    QSize hint = QTabBar::tabSizeHint(index);
    const int tabs = std::max(1, count());
    hint.setWidth(std::max(kMinimumTabWidth, width() / tabs));
    return hint;
}

QSize TabBarView::minimumTabSizeHint(int index) const {
    return {kMinimumTabWidth, QTabBar::tabSizeHint(index).height()};
}

void TabBarView::tabInserted(int index) {
    QTabBar::tabInserted(index);
    auto* close = new TabCloseButton(this);
    connect(close, &QAbstractButton::clicked, this, [this, close] {
        // The tab's position now, which dragging and closing others may have changed.
        for (int i = 0; i < count(); ++i)
            if (tabButton(i, closeButtonPosition()) == close) {
                emit tabCloseRequested(i);
                return;
            }
    });
    setTabButton(index, closeButtonPosition(), close);
    if (tabToolTip(index).isEmpty())
        setTabToolTip(index, plainToolTip(tabText(index)));
    updateHoveredTab();
}

void TabBarView::tabRemoved(int index) {
    QTabBar::tabRemoved(index);
    updateHoveredTab();
}

void TabBarView::tabLayoutChange() {
    QTabBar::tabLayoutChange();
    updateHoveredTab();
}

void TabBarView::mouseMoveEvent(QMouseEvent* event) {
    QTabBar::mouseMoveEvent(event);
    pointer_ = event->position().toPoint();
    updateHoveredTab();
}

void TabBarView::leaveEvent(QEvent* event) {
    QTabBar::leaveEvent(event);
    pointer_.reset();
    updateHoveredTab();
}

void TabBarView::updateHoveredTab() {
    // Tabs move under a resting pointer too (added, closed, dragged, scrolled): ask again each time.
    hoveredTab_ = pointer_ ? tabAt(*pointer_) : -1;
    const ButtonPosition side = closeButtonPosition();
    for (int i = 0; i < count(); ++i)
        if (QWidget* close = tabButton(i, side))
            close->setVisible(i == hoveredTab_);
}

} // namespace shell
