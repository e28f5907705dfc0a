// The settings windows' logo from the program folder.
#include <QBuffer>
#include <QImage>

#include "console/settings/SettingsLogo.h"
#include "console/settings/tests/SettingsFixture.h"

namespace hwconsole {
namespace {

class SettingsLogoTest : public SettingsFixture {};

TEST_F(SettingsLogoTest, ALogoThatIsMissingOrBrokenIsNotDrawn) {
  EXPECT_TRUE(LoadSettingsLogo().isNull());
  WriteProgramFile("PNG\\admin_setting_logo.png", "not a picture");
  EXPECT_TRUE(LoadSettingsLogo().isNull());

  QImage image(12, 7, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  WriteProgramFile("PNG\\admin_setting_logo.png", std::string(png.constData(), png.size()));
  const QPixmap logo = LoadSettingsLogo();
  EXPECT_EQ(logo.size(), QSize(12, 7));
}

}  // namespace
}  // namespace hwconsole
