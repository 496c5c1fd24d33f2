// The module Velmo.UI is a static plugin: a program that shows its views imports it here.
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Velmo_UIPlugin)
