#include "filenamepattern.h"

namespace {
QString caseFolded(QStringView text)
{
    return text.toString().toCaseFolded();
}

bool matchesFolded(QStringView name, QStringView pattern)
{
    // Only the last "*" is ever retried, so no pattern takes exponential time.
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}
} // namespace

FileNamePattern::FileNamePattern(const QString &pattern) : m_folded(caseFolded(pattern))
{
    m_everything = m_folded == u"*" || m_folded == u"*.*";
    m_optionalExtension = m_folded.endsWith(u".*");
}

bool FileNamePattern::matches(QStringView name) const
{
    if (m_everything)
        return true;
    const QString folded = caseFolded(name);
    if (matchesFolded(folded, m_folded))
        return true;
    return m_optionalExtension && matchesFolded(folded, QStringView(m_folded).chopped(2));
}
