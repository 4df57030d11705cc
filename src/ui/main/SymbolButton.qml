// The older name of IconButton, kept for views that still use it.
import QtQuick

IconButton {}
