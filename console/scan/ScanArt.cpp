#include "console/scan/ScanArt.h"

#include <QPainter>
#include <QWidget>

#include <string>

#include "platform/files.h"
#include "platform/modules.h"

namespace hwconsole {

QPixmap ProgramPicture(const char* name) {
  std::string program, host;
  if (platform::GetModuleFileName(nullptr, program) == 0) return {};
  const std::size_t slash = program.rfind('\\');
  if (slash == std::string::npos) return {};
  if (!platform::ToHostPath(program.substr(0, slash) + "\\PNG\\" + name, host)) return {};
  return QPixmap(QString::fromStdString(host));
}

void PaintHeading(QWidget* widget, const QPixmap& logo, int lineY) {
  QPainter painter(widget);
  painter.setPen(QColor(128, 128, 128));
  painter.drawLine(0, lineY, widget->width(), lineY);
  if (!logo.isNull()) painter.drawPixmap(widget->width() - 1 - logo.width(), 2, logo);
}

}  // namespace hwconsole
