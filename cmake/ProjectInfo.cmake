# Who publishes Corvanta and where to find them. The packages' Maintainer
# and Homepage, the changelog's signature, the copyright file, the
# metainfo's URL and developer, and the site the window's Help menu opens
# are all made from these.
#
# FOR THE OWNER: the addresses, the copyright holder and the licence below
# are placeholders. The ".example" names reach nothing, and no licence has
# been granted yet. Put the real ones here, and nowhere else, before
# anything is published. The checks cannot tell a placeholder from the real
# thing (scripts/package-check.sh validates the metainfo offline).
set(CORVANTA_MAKER "The Corvanta project team")
set(CORVANTA_CONTACT "team@corvanta.example")
set(CORVANTA_HOMEPAGE "https://corvanta.example")
# Scheme and host only: the Help menu adds fixed paths.
set(CORVANTA_SUPPORT_SITE_DEFAULT "https://support.corvanta.example")
set(CORVANTA_COPYRIGHT "2026 ${CORVANTA_MAKER}")
# The licence as an SPDX expression (LicenseRef- for one of our own); the
# copyright file carries its text.
set(CORVANTA_LICENSE_SPDX "LicenseRef-proprietary")

# The name of the installed desktop entry, metainfo and icons, in reverse
# domain order. AppStream wants it in lower case. The metainfo names the
# ids it had before (<replaces>), so software centres and upgrades follow
# a rename; renaming it again means adding the old one there.
set(CORVANTA_APP_ID org.corvanta.corvanta)
