// Renders the console's pictures from their drawings at build time:
// hw_render_pictures OUT_FOLDER NAME.EXT.svg ... writes OUT_FOLDER/NAME.EXT (png or jpg)
// at the drawing's own size.
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);  // text in the drawings needs the font database
  if (argc < 3) {
    std::fprintf(stderr, "usage: hw_render_pictures OUT_FOLDER PICTURE.svg ...\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const QString source = QString::fromLocal8Bit(argv[i]);
    QSvgRenderer renderer(source);
    const QString name = QFileInfo(source).completeBaseName();  // "Harrowind.jpg"
    if (!renderer.isValid() || renderer.defaultSize().isEmpty()) {
      std::fprintf(stderr, "hw_render_pictures: %s is no drawing\n", argv[i]);
      return 1;
    }
    const bool jpeg = name.endsWith(QLatin1String(".jpg"));
    // A JPEG has no transparency: its drawing lies on white.
    QImage image(renderer.defaultSize(), jpeg ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.fill(jpeg ? Qt::white : Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    if (!image.save(folder + u'/' + name, nullptr, jpeg ? 92 : -1)) {
      std::fprintf(stderr, "hw_render_pictures: cannot write %s\n", qPrintable(folder + u'/' + name));
      return 1;
    }
  }
  return 0;
}
