/*
 * Draws and sizes the rows of the source list, choosing the look from the model's row kind.
 * paint() sends header kinds to paintHeader and the rest, the LoginCell row included, to
 * paintSource. Both work inward from the right edge: the button, spinner or badge claims its
 * space, and the text is elided to the remaining width. The painter is shared between cells, so
 * both methods save and restore its state; a font or pen left behind would show up in later rows.
 */
#include "SourceListDelegate.h"

#include "SourceListModel.h"
#include "Spinner.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kHeaderHeight = 28;
constexpr int kRowHeight = 24;
constexpr int kMargin = 8;
constexpr int kButtonSide = 18;
} // namespace

SourceListDelegate::SourceListDelegate(SpinnerClock& clock, QObject* parent)
    : QStyledItemDelegate(parent), clock_(clock) {}

// SearchCell looks like a header but has no action button, which is why hasButton tests the suffix
// alone.
bool SourceListDelegate::isHeaderKind(const QString& kind) {
    return kind.endsWith(QLatin1String("GroupCell")) || kind == QLatin1String("SearchCell");
}

bool SourceListDelegate::hasButton(const QString& kind) { return kind.endsWith(QLatin1String("GroupCell")); }

// QRect::right() is the last pixel inside, hence the + 1: a cell 200 wide at x 0 has right 199, so
// the button starts at 174 and leaves 8 pixels free. The 2 added to y follows the header text,
// whose rectangle starts 4 lower and so has its middle 2 lower.
QRect SourceListDelegate::buttonRect(const QRect& cell) {
    return {cell.right() - kMargin - kButtonSide + 1, cell.center().y() - kButtonSide / 2 + 2, kButtonSide, kButtonSide};
}

QSize SourceListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QString kind = index.data(SourceListModel::RowKindRole).toString();
    // The LoginCell row is as tall as a header although paintSource draws it.
    return {option.rect.width(), isHeaderKind(kind) || kind == QLatin1String("LoginCell") ? kHeaderHeight : kRowHeight};
}

void SourceListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QString kind = index.data(SourceListModel::RowKindRole).toString();
    if (isHeaderKind(kind))
        paintHeader(painter, option, index);
    else
        paintSource(painter, option, index);
}

void SourceListDelegate::paintHeader(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const QString kind = index.data(SourceListModel::RowKindRole).toString();
    painter->save();
    QFont font = option.font;
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::PercentageSpacing, 106);
    // Set before any measuring, since the elision below uses the painter's metrics and has to see
    // the bold, spaced capitals.
    painter->setFont(font);
    QColor text = option.palette.color(QPalette::Text);
    text.setAlphaF(0.55);
    painter->setPen(text);
    QRect textRect = option.rect.adjusted(kMargin, 4, -kMargin, 0);
    // hovered_ is a persistent index: it follows its row when rows move and turns invalid when the
    // row is removed, which hides the button.
    const bool showButton = hasButton(kind) && hovered_.isValid() && hovered_ == index;
    // The title ends 4 pixels before the button, so a long name is elided instead of running under
    // it.
    if (showButton)
        textRect.setRight(buttonRect(option.rect).left() - 4);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, textRect.width()));
    if (showButton) {
        const QRectF b = buttonRect(option.rect);
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill = option.palette.color(QPalette::Text);
        fill.setAlphaF(0.10);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawEllipse(b);
        QPen pen(text, 1.6, Qt::SolidLine, Qt::RoundCap);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        const QPointF c = b.center();
        if (kind == QLatin1String("PlacesGroupCell")) {
            // Places are found by searching: a magnifier.
            painter->drawEllipse(QRectF(c.x() - 4.5, c.y() - 4.5, 7, 7));
            // The lens has its centre at (-1, -1) from c and a radius of 3.5, so a handle starting
            // at (1.5, 1.5), about 3.54 away, begins right on its rim.
            painter->drawLine(c + QPointF(1.5, 1.5), c + QPointF(4.5, 4.5));
        } else {
            // A plus sign: two strokes 9 long, crossing in the middle of the button.
            painter->drawLine(c - QPointF(4.5, 0), c + QPointF(4.5, 0));
            painter->drawLine(c - QPointF(0, 4.5), c + QPointF(0, 4.5));
        }
    }
    painter->restore();
}

void SourceListDelegate::paintSource(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const QString kind = index.data(SourceListModel::RowKindRole).toString();
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) {
        QColor fill = option.palette.color(QPalette::Highlight);
        // The selection fades while the window is inactive.
        if (!(option.state & QStyle::State_Active))
            fill.setAlphaF(0.55);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(option.rect).adjusted(3, 1, -3, -1), 5, 5);
    }
    const QColor textColor = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);

    QRect content = option.rect.adjusted(kMargin + 2, 0, -kMargin, 0);
    // The badge or the spinner on the right; the title takes what is left.
    const bool spinning = index.data(SourceListModel::SpinnerRole).toBool();
    // The spinner wins over the badge: a row that is updating shows no count even if its badge is
    // visible.
    if (spinning) {
        const QRect spin(content.right() - 14, content.center().y() - 7, 15, 15);
        paintSpinner(*painter, spin, clock_.phase(), textColor);
        content.setRight(spin.left() - 6);
        // Touched only on a paint that drew a spinner, so rows without one leave the clock alone.
        clock_.touch();
    } else if (index.data(SourceListModel::BadgeVisibleRole).toBool()) {
        QFont badgeFont = option.font;
        badgeFont.setBold(true);
        badgeFont.setPointSizeF(badgeFont.pointSizeF() * 0.8);
        const QString count = index.data(SourceListModel::BadgeTextRole).toString();
        const QFontMetrics fm(badgeFont);
        // The text gets 6 pixels on each side, but the badge is never narrower than 20: a count 5
        // wide still gives 20, one 20 wide gives 32.
        const int w = std::max(20, fm.horizontalAdvance(count) + 12);
        const QRectF badge(content.right() - w + 1, content.center().y() - 8, w, 16);
        const bool enabled = index.data(SourceListModel::BadgeEnabledRole).toBool();
        // On a selected row the badge swaps the two highlight colours, since the row behind it is
        // already filled with Highlight.
        QColor fill = selected ? option.palette.color(QPalette::HighlightedText) : QColor(0x8e, 0x8e, 0x93);
        fill.setAlphaF(enabled ? (selected ? 0.9 : 0.85) : 0.35);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(badge, 8, 8);
        QColor badgeText = selected ? option.palette.color(QPalette::Highlight) : QColor(Qt::white);
        if (!enabled)
            badgeText.setAlphaF(0.8);
        painter->setPen(badgeText);
        painter->setFont(badgeFont);
        painter->drawText(badge, Qt::AlignCenter, count);
        // In a row 200 wide at x 0, content ends at 191; a badge 32 wide starts at 160 and the
        // title then ends at 154.
        content.setRight(static_cast<int>(badge.left()) - 6);
    }
    QFont font = option.font;
    if (kind == QLatin1String("LoginCell"))
        font.setBold(true);
    // The font is set again here because the badge branch may have left its smaller bold font on
    // the painter, and the elision below measures with the current one.
    painter->setFont(font);
    painter->setPen(textColor);
    painter->drawText(content, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, content.width()));
    painter->restore();
}
