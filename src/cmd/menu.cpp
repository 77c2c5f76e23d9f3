// placeholder until the menu lands
