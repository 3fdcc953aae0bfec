// What the table's and the grid's models answer for a post.
#include "CenterPaneFixture.h"

#include "browser/PostColumns.h"
#include "model/DateFormatting.h"

namespace browser_tests {
namespace {

using PostModelsTest = CenterPaneTest;

TEST_F(PostModelsTest, TheTableShowsTheColumnsOfEachPost) {
    auto user = storeUser("4101", {.count = 4});
    ASSERT_TRUE(db->write([&] {
        // Rows 1 to 3 each get a different kind, while row 0 stays as stored and serves as the
        // photo.
        auto video = user->media().at(1);
        video->setTypeName(QStringLiteral("GraphVideo"));
        video->setIsVideo(true);
        video->setVideoViews(1234);
        user->media().at(2)->setTypeName(QStringLiteral("GraphSidecar"));
        auto unknown = user->media().at(3);
        // A type name the model does not know: the kind then follows isVideo, so this row is
        // expected to read "Video".
        unknown->setTypeName(QStringLiteral("GraphSomethingElse"));
        unknown->setIsVideo(true);
        unknown->setCaption(QStringLiteral("<b>bold</b> & more"));
        unknown->setWidth(1080);
        unknown->setHeight(1350);
        unknown->setLikesCount(7);
        unknown->setCommentsCount(3);
    }));
    // The style is switched before the user is shown, so the posts go to the table's model; the
    // grid's is checked to be empty further down.
    pane->setBrowserStyle(BrowserStyle::tableView);
    pane->changeView(ui().tableModeButton);
    show(user);
    PostTableModel& model = pane->tableModel();
    ASSERT_EQ(model.rowCount(), 4);
    ASSERT_EQ(model.columnCount(), 10);
    QStringList identifiers;
    for (const PostColumn& column : postColumns())
        identifiers << column.identifier;
    EXPECT_EQ(identifiers, (QStringList{"image", "id", "caption", "date", "kind", "width", "height", "views", "likes", "comments"}));

    // Finds the column by name, so the cases do not depend on its number. A name missing from the
    // list gives column -1 and so an invalid index; a misspelt one could pass for an empty cell.
    auto cell = [&](int row, const char* identifier) {
        return model.data(model.index(row, static_cast<int>(identifiers.indexOf(QString::fromLatin1(identifier)))), Qt::DisplayRole);
    };
    // The expected date comes from the same formatter, so the comparison holds whatever the locale
    // of the machine.
    MediumDateFormatter dates;
    struct Case {
        const char* name;
        int row;
        const char* column;
        QVariant value;
    };
    const Case cases[] = {
        {"image cells carry no text", 0, "image", QVariant()},
        {"id", 0, "id", user->media().at(0)->id()},
        {"caption", 0, "caption", "caption 0"},
        {"medium date and time", 0, "date", dates.format(user->media().at(0)->date())},
        {"a photo", 0, "kind", "Photo"},
        {"a video", 1, "kind", "Video"},
        {"slides", 2, "kind", "Slides"},
        {"unknown kind of a video", 3, "kind", "Video"},
        {"views of a video", 1, "views", qint64(1234)},
        {"no views for a photo", 0, "views", QVariant()},
        {"width", 3, "width", qint64(1080)},
        {"height", 3, "height", qint64(1350)},
        {"likes", 3, "likes", qint64(7)},
        {"comments", 3, "comments", qint64(3)},
        {"markup stays text", 3, "caption", "<b>bold</b> & more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cell(c.row, c.column), c.value);
    }
    EXPECT_EQ(cell(99, "id"), QVariant()); // past the end
    // Column 2 is the caption. Qt shows a tooltip that looks like markup as rich text, so the
    // caption has to be escaped there, while the cell itself returns it unchanged.
    const QString tip = model.data(model.index(3, 2), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("&lt;b&gt;bold&lt;/b&gt; &amp; more")) << tip.toStdString();
    EXPECT_EQ(pane->gridModel().rowCount(), 0); // the hidden grid holds no data

    // The caption takes the width the other columns leave, down to its own.
    auto widths = [&] {
        int sum = 0;
        for (int c = 0; c < model.columnCount(); ++c)
            sum += pane->tableView()->columnWidth(c);
        return sum;
    };
    const int captionColumn = static_cast<int>(identifiers.indexOf("caption"));
    window->resize(1400, window->height());
    // When wide, the caption takes up all the spare room, so the column widths add up to exactly
    // the viewport.
    ASSERT_TRUE(runUntil([&] { return widths() == pane->tableView()->viewport()->width(); }));
    window->resize(500, window->height());
    // When narrow, the caption stops at the width listed for it in postColumns and the sum becomes
    // larger than the viewport, so the columns run past its edge.
    ASSERT_TRUE(runUntil([&] { return pane->tableView()->columnWidth(captionColumn) == postColumns()[2].width; }));
    EXPECT_GT(widths(), pane->tableView()->viewport()->width());
}

TEST_F(PostModelsTest, TheGridAnswersIdDateLabelAndAnEscapedToolTip) {
    auto user = storeUser("4102", {.count = 2});
    ASSERT_TRUE(db->write([&] { user->media().at(0)->setCaption(QStringLiteral("<img src=x>")); }));
    show(user);
    PostGridModel& model = pane->gridModel();
    ASSERT_EQ(model.rowCount(), 2);
    // The model of the view that is not shown stays empty, here the table's.
    EXPECT_EQ(pane->tableModel().rowCount(), 0);
    const auto post = user->media().at(0);
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole), post->id());
    EXPECT_EQ(model.data(model.index(0), PostGridModel::SubtitleRole), post->dateLabel());
    // Looks for the raw tag alone: unescaped, the caption would be taken for an image in the
    // tooltip.
    EXPECT_FALSE(model.data(model.index(0), Qt::ToolTipRole).toString().contains("<img"));
    // Row 5 of 2 must give an invalid value and not read past the list.
    EXPECT_FALSE(model.data(model.index(5), Qt::DisplayRole).isValid());
}

} // namespace
} // namespace browser_tests
