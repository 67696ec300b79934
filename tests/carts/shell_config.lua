config volume 300
this line is no lua (
