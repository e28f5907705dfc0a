#include "console/settings/SettingsLogo.h"

#include <cstdio>
#include <vector>

#include <QLayout>
#include <QPainter>
#include <QWidget>

#include "platform/files.h"
#include "xml/HwComError.h"
#include "xml/HwProgramFolder.h"

namespace hwconsole {
namespace {

// A logo is small; anything larger is not ours.
constexpr long kMaxLogoBytes = 4L * 1024 * 1024;

}  // namespace

QPixmap LoadSettingsLogo() {
  std::string path;
  try {
    path = hwxml::RecordFilePath("PNG", "admin_setting_logo.png");
  } catch (const CHwComError&) {
    return QPixmap();
  }
  std::FILE* file = platform::OpenFile(path, "rb");
  if (!file) return QPixmap();
  std::vector<char> bytes;
  char buffer[16384];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    if (static_cast<long>(bytes.size() + read) > kMaxLogoBytes) {
      bytes.clear();
      break;
    }
    bytes.insert(bytes.end(), buffer, buffer + read);
  }
  std::fclose(file);
  QPixmap logo;
  if (!bytes.empty()) logo.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<uint>(bytes.size()));
  return logo;
}

void LeaveRoomForLogo(QWidget& window) {
  if (QLayout* layout = window.layout()) {
    QMargins margins = layout->contentsMargins();
    margins.setTop(kLogoLineY + 5);
    layout->setContentsMargins(margins);
  }
}

void PaintSettingsLogo(QWidget& window, const QPixmap& logo, int x, const QColor& line) {
  QPainter painter(&window);
  painter.setPen(line);
  painter.drawLine(0, kLogoLineY, window.width(), kLogoLineY);
  if (!logo.isNull()) painter.drawPixmap(x, 1, logo);
}

}  // namespace hwconsole
