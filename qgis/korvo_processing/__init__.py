"""korvo Processing plugin: the korvo provider in the Processing toolbox."""


def classFactory(iface):  # noqa: N802 (QGIS's name)
    from .plugin import KorvoPlugin
    return KorvoPlugin(iface)
