#ifndef PARCELWRIGHT_FILENAMEPATTERN_H
#define PARCELWRIGHT_FILENAMEPATTERN_H

#include <QString>

// A pattern for file names as the desktop's listings take it: letters match
// in any case, "*" stands for any run of characters and "?" for one, and a
// closing ".*" may also match nothing, so "*.*" takes every name, also one
// without a dot.
class FileNamePattern
{
public:
    explicit FileNamePattern(const QString &pattern);

    bool matches(QStringView name) const;

private:
    QString m_folded;
    bool m_everything = false;
    bool m_optionalExtension = false;
};

#endif
