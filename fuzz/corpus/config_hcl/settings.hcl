# settings
logLevel = "debug"
configHome = "/home/user/.quillon"
port = 5432
enabled = true
list = [1, "two"]
block "name" {
  key = "value"
}
/* comment */
heredoc = <<EOT
text
EOT
