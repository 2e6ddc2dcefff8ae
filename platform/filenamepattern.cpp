// SPDX-License-Identifier: MIT
#include "platform/filenamepattern.h"

#include <algorithm>

namespace {
QString caseFolded(QStringView text)
{
    return text.toString().toCaseFolded();
}

// "?" stands for one character, which may take two UTF-16 units.
qsizetype characterLength(QStringView text, qsizetype at)
{
    return text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2
                                                                                               : 1;
}

bool matchesFolded(QStringView name, QStringView pattern)
{
    // Only the last "*" is ever retried, so no pattern takes exponential time. A "*" in the
    // pattern is always a wildcard, also where the name holds a "*" of its own.
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == u'?') {
            n += characterLength(name, n);
            ++p;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++n;
            ++p;
        } else if (starP >= 0) {
            p = starP + 1;
            starN += characterLength(name, starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}
} // namespace

FileNamePattern::FileNamePattern(const QString &pattern)
{
    // Each closing ".*" may match nothing, so the answer "*.*" (the pattern
    // "*.*.*") takes every name, as "*" and "*.*" do.
    QString form = caseFolded(pattern);
    for (;;) {
        if (!form.isEmpty() &&
            std::all_of(form.cbegin(), form.cend(), [](QChar c) { return c == u'*'; }))
            m_everything = true;
        m_forms.append(form);
        if (!form.endsWith(u".*"))
            break;
        form.chop(2);
    }
}

bool FileNamePattern::matches(QStringView name) const
{
    if (m_everything)
        return true;
    const QString folded = caseFolded(name);
    return std::any_of(m_forms.cbegin(), m_forms.cend(),
                       [&](const QString &form) { return matchesFolded(folded, form); });
}
