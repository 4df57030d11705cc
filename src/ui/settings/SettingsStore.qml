// How the settings pages' controls change a setting: the new value is assigned and,
// when it differs, the whole store is written at once.
pragma Singleton
import QtQml

QtObject {
    function write(settings, key, value) {
        if (settings[key] === value)
            return
        settings[key] = value
        settings.saveSettings()
    }
}
