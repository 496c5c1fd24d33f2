import QtQuick
import QtQuick.Controls.Basic
import Velmo.UI

// The settings window: titled after its section, 800 × 580 when it first opens and never
// smaller than 680 × 460. Ctrl+W closes it (hides it: the controller keeps it).
ApplicationWindow {
    id: window

    required property SettingsNavigationFace navigation
    // Where the divider stands when the window is made.
    property real split: 225

    width: 800
    height: 580
    minimumWidth: 680
    minimumHeight: 460
    title: navigation.title
    color: Theme.window

    SettingsSplit {
        anchors.fill: parent
        navigation: window.navigation
        sidebarWidth: window.split
    }

    Shortcut {
        sequences: ["Ctrl+W"]
        context: Qt.WindowShortcut
        onActivated: window.close()
    }
}
