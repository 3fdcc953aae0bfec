#pragma once

#include <QString>
#include <QVariant>

#include <vector>

class Media;
class MediumDateFormatter;

// The columns of the table of posts, in display order ("image" first, so an arriving thumbnail
// reloads column 0): the one place that says what each column is called and shows.
struct PostColumn {
    QString identifier;
    QString title;
    int width; // initial width in points; the image column follows the row height instead
    // The cell's value; a null QVariant for none. The image column answers none (its delegate
    // paints the thumbnail).
    QVariant (*value)(const Media& media, const MediumDateFormatter& dates);
};

const std::vector<PostColumn>& postColumns();
