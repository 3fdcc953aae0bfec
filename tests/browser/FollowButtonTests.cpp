/*
 * Checks the follow button by its painted pixels as well as by its properties. Colour tests grab
 * the button at its natural size into a Face, sample fixed points of the image and compare them
 * within a small tolerance. The other tests follow the progress state: switching it on adds one
 * spinner, and switching it off, setting an action or deleting the button removes it. Sampling
 * relies on the padding around the title, so a change of the button's size rules also moves the
 * points that Face reads.
 */
#include "browser/FollowButton.h"
#include "browser/MiniSpinner.h"

#include <QFontMetrics>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>

using browser::FollowButton;
using browser::MiniSpinner;
using Action = FollowButton::Action;

namespace {

// The largest difference in one channel, ignoring alpha: (10, 20, 30) against (12, 20, 25) gives
// 5. A limit of 2 therefore holds for red, green and blue separately.
int distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// What a looks like when drawn at half opacity over b. Integer division rounds down, so 255 and 0
// give 127, one reason for the tolerance of 3 where it is used.
QColor mix(const QColor& a, const QColor& b) {
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

// The pixels a person sees: a grab of the button at its natural size, on its own background.
struct Face {
    QImage image;
    QColor background() const { return image.pixelColor(0, 0); } // outside the rounded corner
    QColor border() const { return image.pixelColor(image.width() / 2, 0); }
    QColor inside() const { return image.pixelColor(4, image.height() / 2); } // between border and title
    // The title pixel nearest to the colour (a glyph's stem covers whole pixels).
    int titleDistanceTo(const QColor& colour) const {
        // Starts at 255, the largest distance possible, so an image too small to have title pixels
        // counts as no match.
        int best = 255;
        // Skips the padding of 11 pixels on each side and 4 at the top and bottom. That leaves out
        // the border, which for Follow has the same blue as the title and would match by itself.
        for (int y = 4; y < image.height() - 4; ++y)
            for (int x = 11; x < image.width() - 11; ++x)
                best = std::min(best, distance(image.pixelColor(x, y), colour));
        return best;
    }
};

// Resizes first because the sample points of Face assume the natural size. The grab renders the
// button without it being shown.
Face grabFace(FollowButton& button) {
    button.resize(button.sizeHint());
    return Face{button.grab().toImage()};
}

} // namespace

TEST(FollowButton, EachActionHasItsTitleAndColours) {
    struct Case {
        const char* name;
        Action action;
        QString title;
        QColor edge;
        bool filled;
        QColor text;
    };
    const Case cases[] = {
        {"follow: blue border and title, clear face", Action::follow, "Follow", FollowButton::blue(), false,
         FollowButton::blue()},
        {"unfollow: green face, white title", Action::unfollow, "Following", FollowButton::green(), true, Qt::white},
        {"cancel request: grey face, white title", Action::cancelRequest, "Requested", FollowButton::grey(), true,
         Qt::white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FollowButton button;
        button.setFollowAction(c.action);
        EXPECT_EQ(button.text(), c.title);
        EXPECT_EQ(button.followAction(), c.action);
        const Face face = grabFace(button);
        EXPECT_LE(distance(face.border(), c.edge), 2) << face.border().name().toStdString();
        // A filled face must have the edge colour. A clear one must equal the background exactly,
        // as nothing may be painted there.
        if (c.filled)
            EXPECT_LE(distance(face.inside(), c.edge), 2) << face.inside().name().toStdString();
        else
            EXPECT_EQ(face.inside(), face.background());
        // The limit is wider than for the border because glyph edges are blended with the face,
        // and thin stems may not reach the full colour.
        EXPECT_LE(face.titleDistanceTo(c.text), 24);
    }
    EXPECT_EQ(FollowButton::grey(), QColor(153, 153, 153));
}

TEST(FollowButton, StartsAsFollowAndIdle) {
    FollowButton button;
    EXPECT_EQ(button.followAction(), Action::follow);
    EXPECT_EQ(button.text(), "Follow");
    EXPECT_FALSE(button.inProgress());
    EXPECT_EQ(button.progressIndicator(), nullptr);
}

TEST(FollowButton, NaturalSizeIsTheTitlePlusPadding) {
    const QFont& font = FollowButton::titleFont();
    EXPECT_EQ(font.pixelSize(), 13);
    EXPECT_EQ(font.weight(), QFont::Medium);
    const QFontMetrics metrics(font);
    FollowButton button;
    for (Action action : {Action::follow, Action::unfollow, Action::cancelRequest}) {
        SCOPED_TRACE(FollowButton::titleFor(action).toStdString());
        button.setFollowAction(action);
        // The padding is 22 by 9 around the text size, whichever title is set. The hint must
        // follow the action, so it is read again after each change.
        EXPECT_EQ(button.sizeHint(), metrics.size(Qt::TextSingleLine, FollowButton::titleFor(action)) + QSize(22, 9));
    }
    EXPECT_GT(FollowButton::sizeFor(Action::unfollow).width(), FollowButton::sizeFor(Action::follow).width());
    EXPECT_GT(FollowButton::sizeFor(Action::cancelRequest).width(), FollowButton::sizeFor(Action::follow).width());
}

TEST(FollowButton, PressedOrInProgressDrawsAtHalfOpacity) {
    for (Action action : {Action::follow, Action::unfollow}) {
        SCOPED_TRACE(FollowButton::titleFor(action).toStdString());
        FollowButton button;
        button.setFollowAction(action);
        // The idle look is grabbed first, as the reference for both half-opacity checks.
        const Face idle = grabFace(button);

        // A press without a release keeps the button down during the grab. The release then has to
        // come before the progress check, or two causes of half opacity would overlap.
        QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
        ASSERT_TRUE(button.isDown());
        const Face pressed = grabFace(button);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, button.rect().center());
        EXPECT_LE(distance(pressed.border(), mix(idle.border(), idle.background())), 3);
        EXPECT_LE(distance(grabFace(button).border(), idle.border()), 2); // released: full opacity again

        button.setInProgress(true);
        const Face busy = grabFace(button);
        EXPECT_LE(distance(busy.border(), mix(idle.border(), idle.background())), 3);
    }
}

TEST(FollowButton, ProgressShowsOneSpinnerCentredOnTheButton) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* button = new FollowButton;
    layout->addWidget(button);
    host.show();

    button->setInProgress(true);
    // The second call must not add another spinner.
    button->setInProgress(true);
    const auto spinners = host.findChildren<MiniSpinner*>();
    ASSERT_EQ(spinners.size(), 1);
    EXPECT_EQ(button->progressIndicator(), spinners.front());
    EXPECT_TRUE(spinners.front()->isVisible());
    EXPECT_TRUE(spinners.front()->isAnimating());
    EXPECT_EQ(spinners.front()->geometry().center(), button->rect().center());

    // Growing by 40 and 10 moves the centre by 20 and 5, and the spinner has to follow without a
    // new setInProgress call.
    button->resize(button->width() + 40, button->height() + 10);
    EXPECT_EQ(spinners.front()->geometry().center(), button->rect().center());
}

TEST(FollowButton, SettingAnActionEndsProgressAndItsSpinner) {
    FollowButton button;
    button.setInProgress(true);
    // QPointer turns null when its object is destroyed. As no events run before the check, the
    // spinner must be deleted at once and not by deleteLater.
    QPointer<MiniSpinner> spinner = button.progressIndicator();
    ASSERT_TRUE(spinner);
    button.setFollowAction(Action::unfollow);
    EXPECT_FALSE(button.inProgress());
    EXPECT_FALSE(spinner);
    EXPECT_TRUE(button.findChildren<MiniSpinner*>().isEmpty());
    EXPECT_EQ(button.text(), "Following");

    button.setInProgress(true);
    button.setInProgress(false); // a failed request ends progress without a new action
    EXPECT_TRUE(button.findChildren<MiniSpinner*>().isEmpty());
    EXPECT_EQ(button.followAction(), Action::unfollow);
}

TEST(FollowButton, RemovingTheButtonRemovesItsSpinner) {
    QWidget host;
    auto* button = new FollowButton(&host);
    button->setInProgress(true);
    QPointer<MiniSpinner> spinner = button->progressIndicator();
    ASSERT_TRUE(spinner);
    // The spinner goes with the button and must not stay behind in the host.
    delete button;
    EXPECT_FALSE(spinner);
    EXPECT_TRUE(host.findChildren<MiniSpinner*>().isEmpty());
}

TEST(FollowButton, ClicksReachTheOwnerThroughTheSpinner) {
    FollowButton button;
    button.resize(button.sizeHint());
    button.setInProgress(true);
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    // A button in progress still emits clicked, so an owner that must not send a second request
    // has to check inProgress itself.
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_EQ(clicks, 1);
}
