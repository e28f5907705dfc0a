// A restore that finds another file at the restored file's place keeps that file beside
// it as "<name>.{GUID}.bak", and the service's answer does not say so: the Quarantine page
// looks for such copies before and after, so the user is told where that file went.
#pragma once

#include <QString>
#include <QStringList>

namespace hwconsole {

// The copies so named beside each host path (a member's "|..." left off), as full host
// paths, sorted.
QStringList MovedAsideCopies(const QStringList& hostPaths);

}  // namespace hwconsole
