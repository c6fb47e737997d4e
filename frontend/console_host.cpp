// placeholder until the console host lands
