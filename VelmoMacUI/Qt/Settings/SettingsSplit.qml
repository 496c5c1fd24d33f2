import QtQuick
import QtQuick.Controls.Basic
import Velmo.UI

// The settings window's inside: the sidebar, which cannot collapse and stays between 210 and
// 280 wide, and the content pane of at least 440, which takes the rest.
SplitView {
    id: split

    required property SettingsNavigationFace navigation
    // The sidebar's width when the window opens.
    property real sidebarWidth: 225

    orientation: Qt.Horizontal

    handle: Item {
        implicitWidth: 5
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 1
            height: parent.height
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
        }
    }

    SettingsSidebar {
        objectName: "settingsSidebar"
        navigation: split.navigation
        SplitView.minimumWidth: 210
        SplitView.maximumWidth: 280
        SplitView.preferredWidth: split.sidebarWidth
    }
    Rectangle {
        objectName: "settingsContent"
        color: Theme.window
        SplitView.minimumWidth: 440
        SplitView.fillWidth: true
    }
}
