// File types as the desktop knows them: shared-mime-info through
// QMimeDatabase, the icon theme and the default applications.
//
//   extension key      a MIME glob matches the extension
//   program identifier the MIME type's name
//   type name          the MIME type's comment
//   own icon           the MIME type's icon in the theme
//   opening program    the default application's desktop entry (its icon)
//   open command       the default application's Exec, also found through
//                      the type's parent types
#pragma once

#include "FileTypes.h"

class TXdgFileTypeRegistry : public TFileTypeRegistry {
 public:
  std::optional<TExtensionKey> OpenExtension(const QString& extension) override;
  std::optional<QString> ClassName(const QString& programId) override;
  std::optional<TIconLocation> IconLocation(const QString& programId) override;
  std::optional<TOpenCommand> OpenCommand(const QString& programId) override;
};
