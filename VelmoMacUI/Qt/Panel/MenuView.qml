import QtQuick
import QtQuick.Window
import QtQuick.Templates as T
import Velmo.UI

// The tray panel, 360 points wide: the header tile (who and where), the scrolling middle (the
// setup card; or a setup confirmation, the repair tiles, the setup messages, the pending
// requests with one card each and the recent notices) and the footer tile (version, update,
// Settings and Quit). Never taller than the screen allows, with header and footer whole.
Item {
    id: view

    // The model's face and, when the app has one, the setup model's face.
    required property ModelFace model
    property SetupFace setup: null
    // The time ages count to and cards are given; none: the current time.
    property var now: undefined
    // What the app does: pair a device, quit, and show Settings at a section ("" for its
    // default); without showSettings there is no Settings button and no Ctrl+, shortcut.
    property var pairDevice: null
    property var quitApp: null
    property var showSettings: null
    // Off where the window's owner gives Ctrl+, to the whole application instead.
    property bool settingsShortcut: true

    // A fixed usable screen height (tests): then nothing measures the screen.
    property var menuScreenHeight: undefined
    // The measured usable height of the screen, stored when more than half a point off.
    property real screenHeight: PanelViews.primaryScreenHeight()

    readonly property real visibleHeight: menuScreenHeight !== undefined ? menuScreenHeight : screenHeight
    readonly property bool confirming: setup !== null && setup.confirming !== ""
    readonly property bool setupOnly: setup !== null && setup.phase !== SetupFace.Phase.ready && !confirming
    // No card takes keys while a confirmation is open, nor while only the setup card shows.
    readonly property string keyboardTarget: confirming || setupOnly ? "" : model.keyboardTarget

    function noteScreenHeight(height) {
        if (PanelViews.replacesScreenHeight(screenHeight, height))
            screenHeight = height
    }

    // Closes the panel.
    function dismiss() {
        if (view.Window.window)
            view.Window.window.hide()
    }

    // Settings and pairing close the panel first and act on the next turn of the loop; Quit acts at once.
    function closeThen(work) {
        dismiss()
        Qt.callLater(work)
    }

    // Each opening reads the local state again, then the setup model.
    function opened() {
        view.model.refreshLocalState()
        if (view.setup)
            view.setup.refresh()
    }

    implicitWidth: 360
    implicitHeight: stack.implicitHeight
    width: 360
    height: stack.implicitHeight

    Binding {
        target: view.model
        property: "setup"
        value: view.setup
    }

    Connections {
        target: view.Window.window
        function onVisibleChanged() {
            if (view.Window.window.visible)
                view.opened()
        }
    }

    Shortcut {
        sequence: "Ctrl+,"
        enabled: view.showSettings !== null && view.settingsShortcut
        onActivated: view.closeThen(() => view.showSettings(""))
    }

    PanelBackground {
        anchors.fill: parent
    }

    Loader {
        active: view.menuScreenHeight === undefined
        sourceComponent: ScreenHeightReader {
            onMeasured: (height) => view.noteScreenHeight(height)
        }
    }

    PanelStack {
        id: stack
        width: 360
        maxHeight: PanelViews.maxPanelHeight(view.visibleHeight)

        PanelHeader {
            objectName: "panelHeader"
            hub: view.model.hub
            macName: view.model.macName
            pairings: view.model.pairingCount
            bridgeText: view.model.bridgeText
            bridgeHealthy: view.model.bridgeHealthy
            bridgeNeutral: view.model.bridgeNeutral
            onPairClicked: view.closeThen(() => { if (view.pairDevice) view.pairDevice() })
        }

        Flickable {
            id: middle
            objectName: "panelMiddle"
            implicitHeight: content.implicitHeight
            contentHeight: content.implicitHeight
            contentWidth: width
            clip: true
            // Bounces only when there is more than fits.
            boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds

            T.ScrollBar.vertical: T.ScrollBar {
                objectName: "panelScrollBar"
                parent: middle
                x: middle.width - width - 2
                height: middle.height
                visible: middle.contentHeight > middle.height
                policy: T.ScrollBar.AsNeeded
                implicitWidth: 5
                padding: 0
                contentItem: Rectangle {
                    implicitWidth: 5
                    radius: 2.5
                    color: Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.55)
                }
            }

            Item {
                id: content
                width: middle.width
                implicitHeight: column.implicitHeight + 8

                Column {
                    id: column
                    x: 8
                    y: 4
                    width: content.width - 16
                    spacing: 8

                    SetupCard {
                        objectName: "setupCard"
                        visible: view.setupOnly
                        width: parent.width
                        setup: view.setup
                    }
                    ConfirmationCard {
                        objectName: "confirmationCard"
                        visible: !view.setupOnly && view.confirming
                        width: parent.width
                        setup: view.setup
                        action: view.confirming ? view.setup.confirming : ""
                        chrome: "panel"
                        editsSelection: false
                    }
                    PanelRepairList {
                        objectName: "repairList"
                        visible: !view.setupOnly && repairs.length > 0
                        width: parent.width
                        repairs: view.model.repairs
                        setup: view.setup
                    }
                    // Also under the setup card: a failed Start says why there.
                    Item {
                        objectName: "setupMessages"
                        visible: view.setup !== null && !view.confirming
                                 && (view.setup.error !== "" || view.setup.message !== "")
                        width: parent.width
                        implicitHeight: messages.implicitHeight + 20

                        Tile {
                            anchors.fill: parent
                            radius: 14
                        }
                        SetupMessages {
                            id: messages
                            x: 10
                            y: 10
                            width: parent.width - 20
                            setup: view.setup
                        }
                    }
                    Column {
                        objectName: "sections"
                        visible: !view.setupOnly
                        width: parent.width
                        spacing: 8

                        PendingTile {
                            objectName: "pendingTile"
                            width: parent.width
                            count: view.model.pendingCount
                            message: view.model.message
                            emptyText: view.model.emptyText
                        }
                        Repeater {
                            model: view.model.pending
                            delegate: RequestCard {
                                required property var model
                                objectName: "requestCard"
                                width: parent ? parent.width : 0
                                face: view.model
                                request: model.request
                                now: view.now !== undefined ? view.now : view.model.now
                                isKeyboardTarget: view.keyboardTarget !== "" && view.keyboardTarget === model.request.id
                            }
                        }
                        RecentTile {
                            objectName: "recentTile"
                            visible: notices.length > 0
                            width: parent.width
                            notices: view.model.notices
                            now: view.now
                        }
                    }
                }
            }
        }

        PanelFooter {
            objectName: "panelFooter"
            versionLine: view.model.versionLine
            incomingUpdate: view.model.incomingUpdate
            hasSettings: view.showSettings !== null
            onSettingsClicked: view.closeThen(() => view.showSettings(""))
            onQuitClicked: if (view.quitApp) view.quitApp()
        }
    }
}
