#include "install/manifestbounds.h"

#include <QByteArray>

namespace ManifestBounds {

qsizetype valueCount(const QByteArray &json, qsizetype limit)
{
    // Each value but the first of a container follows a comma; each container adds at most
    // one for its first. Commas inside strings are skipped with the strings.
    qsizetype count = 1;
    bool inString = false;
    const char *data = json.constData();
    const qsizetype size = json.size();
    for (qsizetype i = 0; i < size && count <= limit; ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ',' || c == '[' || c == '{') {
            ++count;
        }
    }
    return count;
}

} // namespace ManifestBounds
