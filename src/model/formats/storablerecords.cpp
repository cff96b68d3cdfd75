/*
 * Lists the Tags property names that a file's format cannot hold. The list depends on the TagLib
 * file class: for WAV it is every tag definition outside a fixed basic set, for AIFF it is the two
 * counts and the cover, and for any other class it is empty.
 */
#include "model/formats/storablerecords.h"

#include "model/tagdefinition.h"

#include <taglib/aifffile.h>
#include <taglib/wavfile.h>

QStringList unstorableProperties(TagLib::File *file)
{
    QStringList properties;
    if (dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        static const QStringList basic{QStringLiteral("title"),       QStringLiteral("artistString"),
                                       QStringLiteral("albumString"), QStringLiteral("genre"),
                                       QStringLiteral("trackNumber"), QStringLiteral("year"),
                                       QStringLiteral("comment")};
        // Every definition whose name is not in basic is listed, so a new definition counts as
        // unstorable for WAV until its name is added here.
        for (const TagDefinition *definition : TagDefinition::all()) {
            if (!basic.contains(definition->name())) {
                properties.append(definition->name());
            }
        }
    } else if (dynamic_cast<TagLib::RIFF::AIFF::File *>(file)) {
        properties = QStringList{QStringLiteral("trackCount"), QStringLiteral("diskCount"),
                                 QStringLiteral("coverArt")};
    }
    return properties;
}
