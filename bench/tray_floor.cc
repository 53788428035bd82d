// The floor the app's memory and start-up are measured against: the least a
// Qt tray program of the same build does, an icon and a menu with one item,
// nothing else. bench/budget starts it beside the app.

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::gray);
  QSystemTrayIcon icon{QIcon(pixmap)};
  QMenu menu;
  QObject::connect(menu.addAction("Quit"), &QAction::triggered, &app, &QApplication::quit);
  icon.setContextMenu(&menu);
  icon.show();
  return QApplication::exec();
}
