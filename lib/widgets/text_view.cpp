// placeholder until the grid lands
