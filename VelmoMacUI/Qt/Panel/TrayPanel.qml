import QtQuick
import QtQuick.Window
import Velmo.UI

// The tray panel's own window: frameless, over other windows, as tall as its content, hidden
// again once another window takes the focus. The app places and shows it.
Window {
    id: panel

    required property ModelFace model
    property SetupFace setup: null
    property var pairDevice: null
    property var quitApp: null
    property var showSettings: null
    // Set once the window has had the focus, so that it hides only on losing it.
    property bool hadFocus: false

    objectName: "MenuBarExtra"
    title: "Velmo Dassik"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: 360
    height: view.height
    color: "transparent"

    onActiveChanged: {
        if (active)
            hadFocus = true
        else if (hadFocus)
            hide()
    }
    onVisibleChanged: if (!visible) hadFocus = false

    MenuView {
        id: view
        model: panel.model
        setup: panel.setup
        pairDevice: panel.pairDevice
        quitApp: panel.quitApp
        showSettings: panel.showSettings
        settingsShortcut: false
    }

    // Ctrl+, opens Settings from any of the app's windows, the panel hidden or not.
    Shortcut {
        sequence: "Ctrl+,"
        context: Qt.ApplicationShortcut
        enabled: panel.showSettings !== null
        onActivated: view.closeThen(() => panel.showSettings(""))
    }
}
